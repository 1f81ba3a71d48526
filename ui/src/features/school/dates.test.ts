import { afterEach, describe, expect, it } from 'vitest';
import { addDays, localDateTime, toLocalIsoDate, weekdayOf } from './dates';

const originalTz = process.env.TZ;
afterEach(() => {
  process.env.TZ = originalTz;
});

describe.each(['America/New_York', 'Asia/Tokyo', 'UTC'])('date functions in %s', (zone) => {
  it('counts calendar days across the clock changes and month ends', () => {
    process.env.TZ = zone;
    expect(
      [
        ['2026-03-07', 1],
        ['2026-03-08', 1],
        ['2026-03-02', 7],
        ['2026-11-01', 1],
        ['2026-10-29', 7],
        ['2026-03-01', -1],
        ['2024-02-28', 1],
        ['2026-12-31', 1],
      ].map(([date, days]) => addDays(date as string, days as number)),
    ).toEqual([
      '2026-03-08',
      '2026-03-09',
      '2026-03-09',
      '2026-11-02',
      '2026-11-05',
      '2026-02-28',
      '2024-02-29',
      '2027-01-01',
    ]);
    expect(['2026-03-08', '2026-03-09', '2026-11-01', '2026-03-02'].map(weekdayOf)).toEqual([
      0, 1, 0, 1,
    ]);
  });

  it('reads wall-clock times on the local clock, also on the day the clock changes', () => {
    process.env.TZ = zone;
    const moment = localDateTime('2026-03-08', '10:00');
    expect([moment.getHours(), moment.getMinutes(), toLocalIsoDate(moment)]).toEqual([
      10,
      0,
      '2026-03-08',
    ]);
    const lateEvening = localDateTime('2026-03-02', '23:59');
    expect(toLocalIsoDate(new Date(lateEvening.getTime() + 60_000))).toBe('2026-03-03');
  });
});

describe('malformed dates and times', () => {
  it.each([
    [() => addDays('2026-3-2', 1), 'Invalid ISO date: 2026-3-2'],
    [() => weekdayOf('2026-02-30'), 'Invalid ISO date: 2026-02-30'],
    [() => localDateTime('2026-03-02', '9:00'), 'Invalid HH:MM: 9:00'],
    [() => localDateTime('2026-03-02', '24:00'), 'Invalid HH:MM: 24:00'],
  ])('%#', (call, message) => {
    expect(call).toThrow(message);
  });
});
