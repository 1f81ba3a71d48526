import { Check, ChevronDown } from 'lucide-react';
import { useCallback, useState, type KeyboardEvent } from 'react';
import { Button } from './Button';
import { Popover } from './Popover';

export interface SelectOption {
  value: string;
  label: string;
}

// Arrow keys, Home and End move the focus between the options, as in a native list.
function moveFocus(event: KeyboardEvent<HTMLUListElement>) {
  const options = [...event.currentTarget.querySelectorAll<HTMLElement>('[role="option"]')];
  const at = options.indexOf(document.activeElement as HTMLElement);
  const last = options.length - 1;
  const next: Record<string, number> = {
    ArrowDown: Math.min(at + 1, last),
    ArrowUp: Math.max(at - 1, 0),
    Home: 0,
    End: last,
  };
  const target = next[event.key];
  if (target === undefined || last < 0) return;
  event.preventDefault();
  options[target]?.focus();
}

// A drop-down list: a button showing the chosen option, and a popover menu of the options.
// On opening, the chosen option has the focus.
export function Select({
  value,
  options,
  onChange,
  label,
  disabled,
  width = 260,
  testId,
}: {
  value: string;
  options: readonly SelectOption[];
  onChange: (value: string) => void;
  label: string;
  disabled?: boolean;
  width?: number;
  testId?: string;
}) {
  const [open, setOpen] = useState(false);
  // Stable, so that it runs once when the menu mounts and not on every render.
  const focusChosen = useCallback(
    (element: HTMLButtonElement | null) => element?.focus({ preventScroll: true }),
    [],
  );
  const current = options.find((option) => option.value === value);
  return (
    <Popover
      open={open && !disabled}
      onOpenChange={setOpen}
      width={width}
      trigger={
        <Button
          className="select-trigger"
          aria-label={label}
          aria-haspopup="listbox"
          disabled={disabled}
          data-testid={testId}
        >
          <span className="select-value">{current?.label ?? value}</span>
          <ChevronDown size={14} aria-hidden="true" />
        </Button>
      }
    >
      <ul className="menu" role="listbox" aria-label={label} onKeyDown={moveFocus}>
        {options.map((option) => (
          <li key={option.value}>
            <button
              type="button"
              role="option"
              aria-selected={option.value === value}
              ref={option.value === value ? focusChosen : undefined}
              className="menu-item"
              onClick={() => {
                setOpen(false);
                if (option.value !== value) onChange(option.value);
              }}
            >
              <span>{option.label}</span>
              {option.value === value && <Check size={14} aria-hidden="true" />}
            </button>
          </li>
        ))}
      </ul>
    </Popover>
  );
}
