import type { ReactNode } from 'react';

export interface SegmentOption<T extends string> {
  id: T;
  label: ReactNode;
  testId?: string;
}

// A row of radio buttons, one of them chosen.
export function Segmented<T extends string>({
  label,
  options,
  value,
  onChange,
  disabled,
}: {
  // The group's accessible name; none when absent.
  label?: string;
  options: readonly SegmentOption<T>[];
  value: T;
  onChange: (id: T) => void;
  disabled?: boolean;
}) {
  return (
    <div className="segmented" role="radiogroup" aria-label={label}>
      {options.map((option) => (
        <button
          key={option.id}
          type="button"
          role="radio"
          aria-checked={option.id === value}
          className="segment"
          disabled={disabled}
          onClick={() => onChange(option.id)}
          data-testid={option.testId}
        >
          {option.label}
        </button>
      ))}
    </div>
  );
}
