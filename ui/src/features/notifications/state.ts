import type { TFunction } from 'i18next';
import type { CategoryFilter, NotificationRecord } from './types';

// Pure transitions of the loaded entries and the bell's texts.

export function markRead(entries: NotificationRecord[], id: string): NotificationRecord[] {
  return entries.map((entry) => (entry.id === id ? { ...entry, isRead: true } : entry));
}

export function markAllRead(entries: NotificationRecord[]): NotificationRecord[] {
  return entries.map((entry) => (entry.isRead ? entry : { ...entry, isRead: true }));
}

export function remove(entries: NotificationRecord[], id: string): NotificationRecord[] {
  return entries.filter((entry) => entry.id !== id);
}

export function filterEntries(
  entries: NotificationRecord[],
  filter: CategoryFilter,
): NotificationRecord[] {
  return filter === 'all' ? entries : entries.filter((entry) => entry.category === filter);
}

export function hasUnread(entries: NotificationRecord[]): boolean {
  return entries.some((entry) => !entry.isRead);
}

// The badge text, or null for no badge.
export function badgeText(count: number): string | null {
  if (count <= 0) return null;
  return count > 99 ? '99+' : String(count);
}

export function bellLabel(count: number, t: TFunction): string {
  return count > 0 ? t('notifications.unreadCount', { count }) : t('notifications.title');
}

// A path inside the interface ("/action-items?filter=overdue"); anything else (another
// origin, a scheme) is never navigated to.
export function isInterfaceRoute(url: string): boolean {
  if (!url.startsWith('/') || url.startsWith('//') || url.startsWith('/\\')) return false;
  for (const char of url) {
    const code = char.charCodeAt(0);
    if (code < 0x20 || code === 0x7f) return false;
  }
  return true;
}
