import { describe, expect, it } from 'vitest';
import type { ClassOccurrence } from '../occurrences';
import { blockBox, hourRange, layoutColumns, weekStart } from './weekGrid';

const at = (start: string, end: string, name = `${start}`): ClassOccurrence => ({
  classId: name,
  className: name,
  color: null,
  slotIndex: 0,
  originalDate: '2026-03-02',
  date: '2026-03-02',
  start,
  end,
  location: null,
  isRescheduled: false,
  reminderMinutesBefore: 10,
});

describe('week grid', () => {
  it.each([
    ['2026-03-08', 1, '2026-03-02'],
    ['2026-03-02', 1, '2026-03-02'],
    ['2026-03-08', 0, '2026-03-08'],
    ['2026-03-04', 0, '2026-03-01'],
  ])('the week of %s starting on weekday %d begins %s', (anchor, first, start) => {
    expect(weekStart(anchor, first)).toBe(start);
  });

  it.each([
    [[], [8, 18]],
    [
      [at('08:30', '09:15'), at('17:00', '18:00')],
      [7, 19],
    ],
    [
      [at('00:10', '01:00'), at('22:00', '23:30')],
      [0, 24],
    ],
  ])('hour range %#', (occurrences, range) => {
    expect(hourRange(occurrences)).toEqual(range);
  });

  it('puts overlapping occurrences side by side, sharing the group’s column count', () => {
    const placed = layoutColumns([
      at('11:00', '12:00', 'c'),
      at('10:00', '11:00', 'a'),
      at('10:30', '11:30', 'b'),
      at('14:00', '15:00', 'd'),
    ]);
    expect(placed.map((p) => `${p.occurrence.className}:${p.column}/${p.columns}`)).toEqual([
      'a:0/2',
      'b:1/2',
      'c:0/2',
      'd:0/1',
    ]);
  });

  it('a block sits one pixel per minute below the first hour; bad times draw nothing', () => {
    expect(blockBox(at('10:15', '11:05'), 8)).toEqual({ top: 135, height: 50 });
    expect(blockBox(at('10:15', '10:15'), 8)).toBe(null);
    expect(blockBox(at('9:15', '10:15'), 8)).toBe(null);
  });
});
