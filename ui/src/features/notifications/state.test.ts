import { describe, expect, it } from 'vitest';
import {
  badgeText,
  bellLabel,
  filterEntries,
  hasUnread,
  isInterfaceRoute,
  markAllRead,
  markRead,
  remove,
} from './state';
import { testI18n } from './testing';
import type { NotificationRecord } from './types';

const english = testI18n('en').t;

function entry(id: string, category: string, isRead = false): NotificationRecord {
  return {
    id,
    title: id,
    body: '',
    category,
    priority: 'normal',
    isRead,
    delivered: false,
    actionUrl: null,
    metadata: null,
    createdAt: '2026-02-23 10:00:00',
  };
}

describe('bell texts', () => {
  it.each([
    [0, null, 'Notifications'],
    [1, '1', '1 unread notifications'],
    [99, '99', '99 unread notifications'],
    [100, '99+', '100 unread notifications'],
  ])('%i → badge %j, label %j', (count, badge, label) => {
    expect(badgeText(count)).toBe(badge);
    expect(bellLabel(count, english)).toBe(label);
  });

  it('speaks the interface language', () => {
    expect(bellLabel(3, testI18n('de').t)).toBe('3 ungelesene Benachrichtigungen');
    expect(bellLabel(0, testI18n('de').t)).toBe('Benachrichtigungen');
  });
});

describe('entry transitions', () => {
  const entries = [entry('a', 'system'), entry('b', 'briefing', true), entry('c', 'other')];

  it('marks one or all read, removes, and filters by category', () => {
    expect(markRead(entries, 'a').map((e) => e.isRead)).toEqual([true, true, false]);
    expect(hasUnread(markAllRead(entries))).toBe(false);
    expect(remove(entries, 'b').map((e) => e.id)).toEqual(['a', 'c']);
    expect(filterEntries(entries, 'all')).toHaveLength(3);
    expect(filterEntries(entries, 'briefing').map((e) => e.id)).toEqual(['b']);
    // An unknown category is listed under "all" only.
    expect(filterEntries(entries, 'system').map((e) => e.id)).toEqual(['a']);
    expect(entries[0]!.isRead).toBe(false);
  });
});

describe('isInterfaceRoute', () => {
  it.each([
    ['/action-items?filter=overdue', true],
    ['/notifications', true],
    ['https://example.com/', false],
    ['javascript:alert(1)', false],
    ['//example.com', false],
    ['/\\example.com', false],
    ['action-items', false],
    ['', false],
  ])('%j → %s', (url, ok) => {
    expect(isInterfaceRoute(url)).toBe(ok);
  });
});
