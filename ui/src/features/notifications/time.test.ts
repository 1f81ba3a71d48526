import { describe, expect, it } from 'vitest';
import { testI18n } from './testing';
import { relativeTime } from './time';

const english = testI18n('en').t;

const now = new Date('2026-02-23T12:00:00Z');

describe('relativeTime', () => {
  it.each([
    ['2026-02-23 12:00:30', 'Just now'], // in the future
    ['2026-02-23 11:59:31', 'Just now'],
    ['2026-02-23 11:58:30', '1m ago'], // 90 seconds
    ['2026-02-23 11:01:00', '59m ago'],
    ['2026-02-23 11:00:00', '1h ago'],
    ['2026-02-22 12:00:01', '23h ago'],
    ['2026-02-22 11:00:00', 'Yesterday'], // 25 hours
    ['2026-02-17 12:00:00', '6d ago'],
  ])('%s → %s', (createdAt, expected) => {
    expect(relativeTime(createdAt, now, english)).toBe(expected);
  });

  it('reads the stored text as UTC and shows the date after a week', () => {
    expect(relativeTime('2026-02-15 12:00:00', now, english, 'en-US')).toBe('Feb 15');
  });

  it('speaks the interface language', () => {
    const german = testI18n('de').t;
    expect(relativeTime('2026-02-23 11:58:30', now, german)).toBe('vor 1 Min.');
    expect(relativeTime('2026-02-22 11:00:00', now, german)).toBe('Gestern');
  });
});
