import type { HTMLAttributes } from 'react';

export type PillTone = 'neutral' | 'accent' | 'danger' | 'warning' | 'success' | 'recording';

export function Pill({
  tone = 'neutral',
  className,
  ...rest
}: HTMLAttributes<HTMLSpanElement> & { tone?: PillTone }) {
  return (
    <span className={['pill', `pill-${tone}`, className].filter(Boolean).join(' ')} {...rest} />
  );
}
