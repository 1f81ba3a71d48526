import * as RadixProgress from '@radix-ui/react-progress';

// `value` in percent, 0 to 100; absent for work of unknown length.
export function ProgressBar({ value, label }: { value?: number; label: string }) {
  const clamped = value === undefined ? undefined : Math.min(100, Math.max(0, value));
  return (
    <RadixProgress.Root className="progress" value={clamped ?? null} aria-label={label}>
      <RadixProgress.Indicator
        className="progress-indicator"
        data-indeterminate={clamped === undefined ? '' : undefined}
        style={clamped === undefined ? undefined : { transform: `translateX(-${100 - clamped}%)` }}
      />
    </RadixProgress.Root>
  );
}

export function Spinner({ label }: { label: string }) {
  return <span className="spinner" role="status" aria-label={label} />;
}
