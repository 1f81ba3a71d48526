import { Check, ChevronDown } from 'lucide-react';
import { useState } from 'react';

import { Button, Popover } from '../../../components';

export interface MenuChoice<T extends string> {
  value: T;
  label: string;
}

// A drop-down of choices whose button shows `shown` (the choice, or the menu's own name).
export function FilterMenu<T extends string>({
  label,
  shown,
  value,
  choices,
  onChange,
  testId,
}: {
  label: string;
  shown: string;
  value: T;
  choices: readonly MenuChoice<T>[];
  onChange: (value: T) => void;
  testId?: string;
}) {
  const [open, setOpen] = useState(false);
  return (
    <Popover
      open={open}
      onOpenChange={setOpen}
      width={200}
      trigger={
        <Button
          size="sm"
          className="select-trigger"
          aria-label={label}
          aria-haspopup="listbox"
          data-testid={testId}
        >
          <span className="select-value">{shown}</span>
          <ChevronDown size={14} aria-hidden="true" />
        </Button>
      }
    >
      <ul className="menu" role="listbox" aria-label={label}>
        {choices.map((choice) => (
          <li key={choice.value}>
            <button
              type="button"
              role="option"
              aria-selected={choice.value === value}
              className="menu-item"
              onClick={() => {
                setOpen(false);
                onChange(choice.value);
              }}
            >
              <span>{choice.label}</span>
              {choice.value === value && <Check size={14} aria-hidden="true" />}
            </button>
          </li>
        ))}
      </ul>
    </Popover>
  );
}
