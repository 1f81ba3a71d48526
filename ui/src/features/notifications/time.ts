// createdAt is UTC without a zone mark; read it as such.
export function parseCreatedAt(createdAt: string): Date {
  return new Date(`${createdAt.replace(' ', 'T')}Z`);
}

// "Just now", "5m ago", "3h ago", "Yesterday", "4d ago", else the short date. Fixed English.
export function relativeTime(createdAt: string, now: Date, locale?: string): string {
  const created = parseCreatedAt(createdAt);
  const minutes = Math.floor((now.getTime() - created.getTime()) / 60_000);
  const hours = Math.floor(minutes / 60);
  const days = Math.floor(hours / 24);
  if (minutes < 1) return 'Just now';
  if (minutes < 60) return `${minutes}m ago`;
  if (hours < 24) return `${hours}h ago`;
  if (days === 1) return 'Yesterday';
  if (days < 7) return `${days}d ago`;
  return created.toLocaleDateString(locale, { month: 'short', day: 'numeric' });
}

// The tooltip: short month, day, hour and two-digit minute.
export function fullTime(createdAt: string, locale?: string): string {
  return parseCreatedAt(createdAt).toLocaleString(locale, {
    month: 'short',
    day: 'numeric',
    hour: 'numeric',
    minute: '2-digit',
  });
}
