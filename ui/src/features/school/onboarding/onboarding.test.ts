import { describe, expect, it } from 'vitest';
import {
  changeTermDates,
  countryFromLanguageTag,
  countryNames,
  filterCountries,
  flagOf,
  initialTermDates,
  termEndDate,
  toggleLevel,
} from './onboarding';

describe('onboarding helpers', () => {
  it.each([
    ['semester', '2026-05-05'],
    ['quarter', '2026-03-16'],
    ['session', '2026-02-04'],
  ] as const)('a %s from 2026-01-05 ends on %s', (kind, end) => {
    expect(termEndDate('2026-01-05', kind)).toBe(end);
  });

  it.each([
    ['en-GB', 'GB'],
    ['de-de', 'DE'],
    ['en', null],
    ['zh-Hans-CN', null],
    ['en-XX', null],
    [undefined, null],
  ])('country of %s is %s', (tag, country) => {
    expect(countryFromLanguageTag(tag)).toBe(country);
  });

  it('keeps a toggled selection of education levels in table order', () => {
    expect(toggleLevel(['graduate'], 'high_school')).toEqual(['high_school', 'graduate']);
    expect(toggleLevel(['graduate'], 'graduate')).toEqual([]);
  });

  it('names, filters and flags countries', () => {
    const names = countryNames('en');
    expect(names).toHaveLength(249);
    expect(names.find((c) => c.code === 'DE')?.name).toBe('Germany');
    expect(filterCountries(names, 'germ').map((c) => c.code)).toEqual(['DE']);
    expect(filterCountries(names, '')).toHaveLength(50);
    expect(flagOf('DE')).toBe('🇩🇪');
  });
});

describe('the term step dates', () => {
  it('follow the kind while hidden, and only the hand once "Adjust dates" shows them', () => {
    let dates = initialTermDates('2026-01-05');
    expect(dates.endsOn).toBe('2026-05-05');
    dates = changeTermDates(dates, { kind: 'quarter' });
    expect(dates).toMatchObject({ kind: 'quarter', endsOn: '2026-03-16' });

    dates = changeTermDates(dates, { datesShown: true });
    expect(dates.endsOn).toBe('2026-03-16');
    dates = changeTermDates(dates, { kind: 'semester' });
    expect(dates).toMatchObject({ kind: 'semester', endsOn: '2026-03-16' });
    dates = changeTermDates(dates, { startsOn: '2026-02-01' });
    expect(dates.endsOn).toBe('2026-03-16');
    dates = changeTermDates(dates, { endsOn: '2026-07-01' });
    expect(dates.endsOn).toBe('2026-07-01');

    // Hidden again: the next change of kind moves the end from the start once more.
    dates = changeTermDates(dates, { datesShown: false });
    expect(dates.endsOn).toBe('2026-07-01');
    dates = changeTermDates(dates, { kind: 'session' });
    expect(dates).toMatchObject({ startsOn: '2026-02-01', endsOn: '2026-03-03' });
  });

  it('keeps the end while the start is not a whole date', () => {
    const dates = changeTermDates(initialTermDates('2026-01-05'), { startsOn: '2026-01-' });
    expect(dates).toMatchObject({ startsOn: '2026-01-', endsOn: '2026-05-05' });
  });
});
