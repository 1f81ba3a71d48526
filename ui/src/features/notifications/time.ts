import type { TFunction } from 'i18next';

// createdAt is UTC without a zone mark; read it as such.
export function parseCreatedAt(createdAt: string): Date {
  return new Date(`${createdAt.replace(' ', 'T')}Z`);
}

// "Just now", "5m ago", "3h ago", "Yesterday", "4d ago" in the interface language, else the
// short date.
export function relativeTime(createdAt: string, now: Date, t: TFunction, locale?: string): string {
  const created = parseCreatedAt(createdAt);
  const minutes = Math.floor((now.getTime() - created.getTime()) / 60_000);
  const hours = Math.floor(minutes / 60);
  const days = Math.floor(hours / 24);
  if (minutes < 1) return t('notifications.justNow');
  if (minutes < 60) return t('notifications.minutesAgo', { count: minutes });
  if (hours < 24) return t('notifications.hoursAgo', { count: hours });
  if (days === 1) return t('notifications.yesterday');
  if (days < 7) return t('notifications.daysAgo', { count: days });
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
