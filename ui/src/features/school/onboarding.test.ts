import { describe, expect, it } from 'vitest';
import {
  countryFromLanguageTag,
  countryNames,
  filterCountries,
  flagOf,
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
