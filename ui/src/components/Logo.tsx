// The application's mark: a rounded square with a sound wave.
export function Logo({ size = 32 }: { size?: number }) {
  return (
    <svg className="logo" width={size} height={size} viewBox="0 0 32 32" aria-hidden="true">
      <rect width="32" height="32" rx="8" fill="var(--color-accent)" />
      <g stroke="var(--color-text-on-accent)" strokeWidth="2.4" strokeLinecap="round">
        <line x1="9" y1="13" x2="9" y2="19" />
        <line x1="13" y1="9" x2="13" y2="23" />
        <line x1="17" y1="11" x2="17" y2="21" />
        <line x1="21" y1="14" x2="21" y2="18" />
        <line x1="25" y1="12" x2="25" y2="20" />
      </g>
    </svg>
  );
}
