import { Check } from 'lucide-react';

// A check box drawn from the tokens. Its name is `label`, or the text of a <label> around it.
export function Checkbox({
  checked,
  onCheckedChange,
  label,
  disabled,
  testId,
}: {
  checked: boolean;
  onCheckedChange: (checked: boolean) => void;
  label?: string;
  disabled?: boolean;
  testId?: string;
}) {
  return (
    <button
      type="button"
      role="checkbox"
      aria-checked={checked}
      aria-label={label}
      className="checkbox"
      disabled={disabled}
      onClick={() => onCheckedChange(!checked)}
      data-testid={testId}
    >
      {checked && <Check size={12} aria-hidden="true" />}
    </button>
  );
}
