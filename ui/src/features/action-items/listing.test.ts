import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import {
  dashboardItems,
  DEFAULT_FILTERS,
  dueStatus,
  filtersFromParam,
  itemScore,
  itemsMarkdown,
  quickDates,
  shortDate,
  staleItems,
  visibleItems,
  type Filters,
} from './listing';
import type { ActionItem } from './types';

// Local noon of a calendar day, so a clock change never moves it to another date.
const day = (y: number, m: number, d: number, h = 12) => new Date(y, m - 1, d, h);

// A stored creation time ("YYYY-MM-DD HH:MM:SS", UTC) `daysAgo` before `now`.
const storedAgo = (now: Date, daysAgo: number) =>
  new Date(now.getTime() - daysAgo * 86_400_000).toISOString().slice(0, 19).replace('T', ' ');

let next = 0;
function item(overrides: Partial<ActionItem> = {}): ActionItem {
  next += 1;
  return {
    id: `i${next}`,
    meetingId: null,
    text: `Item ${next}`,
    isCompleted: false,
    isFlagged: false,
    priority: 'medium',
    sortOrder: 0,
    createdAt: '2026-05-01 09:00:00',
    completedAt: null,
    updatedAt: '2026-05-01 09:00:00',
    dueDate: null,
    ...overrides,
  };
}

let zone: string | undefined;
beforeEach(() => {
  zone = process.env['TZ'];
});
afterEach(() => {
  if (zone === undefined) delete process.env['TZ'];
  else process.env['TZ'] = zone;
});

describe('due status', () => {
  const now = day(2026, 5, 14);
  it.each([
    ['2026-05-13', 'overdue'],
    ['2026-05-14', 'due-today'],
    ['2026-05-15', 'due-soon'],
    ['2026-05-17', 'due-soon'],
    ['2026-05-18', 'future'],
    [null, null],
    ['2026-5-7', null],
  ])('%s → %s', (due, status) => {
    expect(dueStatus(due, now)).toBe(status);
  });

  it('counts whole days across a clock change', () => {
    process.env['TZ'] = 'America/New_York';
    // The night of 8 March 2026 has 23 hours there.
    expect(dueStatus('2026-03-09', day(2026, 3, 8, 1))).toBe('due-soon');
    expect(dueStatus('2026-03-08', day(2026, 3, 8, 23))).toBe('due-today');
    expect(dueStatus('2026-03-07', day(2026, 3, 8, 0))).toBe('overdue');
  });
});

describe('quick dates', () => {
  it.each([
    ['a Monday', day(2026, 5, 11), '2026-05-18'],
    ['a Sunday', day(2026, 5, 17), '2026-05-18'],
    ['a Saturday', day(2026, 5, 16), '2026-05-18'],
    ['the last day of a year', day(2026, 12, 31), '2027-01-04'],
  ])('next week from %s is the next Monday', (_, now, monday) => {
    expect(quickDates(now).nextWeek).toBe(monday);
  });

  it('gives today and tomorrow as local dates', () => {
    expect(quickDates(day(2026, 2, 28, 23))).toMatchObject({
      today: '2026-02-28',
      tomorrow: '2026-03-01',
    });
  });

  it('adds the year only outside the current one', () => {
    const now = day(2026, 5, 14);
    expect(shortDate(day(2026, 3, 7), now)).toBe('Mar 7');
    expect(shortDate(day(2025, 3, 7), now)).toBe('Mar 7, 2025');
  });
});

describe('page filters and sorts', () => {
  const now = day(2026, 5, 14);
  const titles: Record<string, string> = { m1: 'Budget review', m2: 'Weekly standup' };
  const titleOf = (id: string) => titles[id];
  const items = [
    item({ id: 'old-high', priority: 'high', createdAt: '2026-05-01 09:00:00' }),
    item({ id: 'new-high', priority: 'high', createdAt: '2026-05-10 09:00:00', meetingId: 'm1' }),
    item({ id: 'low', priority: 'low', dueDate: '2026-05-13', createdAt: '2026-05-12 09:00:00' }),
    item({ id: 'today', dueDate: '2026-05-14', meetingId: 'm2', createdAt: '2026-05-02 09:00:00' }),
    item({ id: 'soon', dueDate: '2026-05-17', createdAt: '2026-05-03 09:00:00' }),
    item({ id: 'odd', priority: 'urgent', createdAt: '2026-05-04 09:00:00' }),
    item({ id: 'done', isCompleted: true, priority: 'high', dueDate: '2026-05-01' }),
  ];
  const ids = (filters: Partial<Filters>) =>
    visibleItems(items, { ...DEFAULT_FILTERS, ...filters }, titleOf, now).map((i) => i.id);

  it.each<[string, Partial<Filters>, string[]]>([
    [
      'default: open, by priority (unknown ranks medium), newest first',
      {},
      ['new-high', 'old-high', 'odd', 'soon', 'today', 'low'],
    ],
    ['completed', { status: 'completed' }, ['done']],
    [
      'all puts the completed last',
      { status: 'all', priority: 'high' },
      ['new-high', 'old-high', 'done'],
    ],
    ['overdue', { due: 'overdue' }, ['low']],
    ['due soon takes today too', { due: 'due-soon' }, ['soon', 'today']],
    ['no due date', { due: 'no-due-date' }, ['new-high', 'old-high', 'odd']],
    ['search by meeting title', { search: 'BUDGET' }, ['new-high']],
    ['search by text', { search: ' item ' }, []],
    [
      'due date: dated ascending, then undated newest first',
      { sort: 'due-date', status: 'all' },
      ['low', 'today', 'soon', 'new-high', 'odd', 'old-high', 'done'],
    ],
    ['oldest', { sort: 'oldest' }, ['old-high', 'today', 'soon', 'odd', 'new-high', 'low']],
    [
      'meeting A→Z, items without one first',
      { sort: 'meeting', due: 'all' },
      ['low', 'odd', 'soon', 'old-high', 'new-high', 'today'],
    ],
  ])('%s', (_, filters, expected) => {
    expect(ids(filters)).toEqual(expected);
  });

  it.each<[string | null, Partial<Filters> | null]>([
    ['due-soon', { due: 'due-soon', status: 'open' }],
    ['completed', { status: 'completed' }],
    ['open', { status: 'open' }],
    ['has-due-date', { due: 'has-due-date', status: 'open' }],
    ['everything', null],
    [null, null],
  ])('the filter parameter %s sets %j', (value, expected) => {
    expect(filtersFromParam(value)).toEqual(expected);
  });

  it('the home column sorts like the page and keeps its tabs apart', () => {
    expect(dashboardItems(items, 'high').map((i) => i.id)).toEqual(['new-high', 'old-high']);
    expect(dashboardItems(items, 'all').at(-1)!.id).toBe('done');
    expect(dashboardItems(items, 'open')).toHaveLength(6);
  });
});

describe('briefing scores and stale items', () => {
  const now = day(2026, 5, 14);

  it('ranks a high item above a medium one whatever their ages', () => {
    const high = item({ priority: 'high', createdAt: storedAgo(now, 0) });
    const medium = item({ createdAt: storedAgo(now, 400) });
    expect(itemScore(high, now)).toBeGreaterThan(itemScore(medium, now));
  });

  it.each([
    ['overdue by 40 days, capped at 30', '2026-04-04', 130],
    ['overdue by 2 days', '2026-05-12', 102],
    ['due today', '2026-05-14', 80],
    ['due in 3 days', '2026-05-17', 60],
    ['due in 4 days', '2026-05-18', 20],
  ])('%s', (_, dueDate, dueScore) => {
    const made = item({ dueDate, createdAt: storedAgo(day(2026, 5, 14, 0), 0) });
    expect(itemScore(made, now)).toBeCloseTo(dueScore, 5);
  });

  it('lists at most ten open items made 30 days ago or more, the oldest first', () => {
    const aged = Array.from({ length: 12 }, (_, i) =>
      item({ id: `s${i}`, createdAt: storedAgo(now, 30 + i) }),
    );
    const young = item({ id: 'young', createdAt: storedAgo(now, 29) });
    const closed = item({ id: 'closed', isCompleted: true, createdAt: storedAgo(now, 90) });
    const stale = staleItems([young, closed, ...aged], now).map((i) => i.id);
    expect(stale).toEqual(['s11', 's10', 's9', 's8', 's7', 's6', 's5', 's4', 's3', 's2']);
  });
});

describe('copied Markdown', () => {
  it('writes a heading, the date, a rule and one task line per item', () => {
    const text = itemsMarkdown('Budget review', day(2026, 3, 7), [
      { isCompleted: true, text: 'Send the deck', priority: 'high' },
      { isCompleted: false, text: 'Book the room', priority: 'medium' },
      { isCompleted: false, text: 'Call the vendor', priority: 'low' },
    ]);
    expect(text).toBe(
      [
        '# Action Items: Budget review',
        '',
        '**Date:** March 7, 2026',
        '',
        '---',
        '',
        '- [x] Send the deck (high)',
        '- [ ] Book the room',
        '- [ ] Call the vendor (low)',
      ].join('\n'),
    );
  });
});
