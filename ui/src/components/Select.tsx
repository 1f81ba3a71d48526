import { Check, ChevronDown } from 'lucide-react';
import { useState } from 'react';
import { Button } from './Button';
import { Popover } from './Popover';

export interface SelectOption {
  value: string;
  label: string;
}

// A drop-down list: a button showing the chosen option, and a popover menu of the options.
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
      <ul className="menu" role="listbox" aria-label={label}>
        {options.map((option) => (
          <li key={option.value}>
            <button
              type="button"
              role="option"
              aria-selected={option.value === value}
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
