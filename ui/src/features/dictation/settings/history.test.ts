import { describe, expect, it } from 'vitest';
import {
  appColor,
  appInitial,
  countBadge,
  dayLabel,
  filterEntries,
  formatDuration,
  groupByDay,
  isLongText,
  personalEntries,
  putFirst,
  searchHistory,
  textBlocks,
  unseen,
  wordCount,
} from './history';
import type { DictionaryEntry, HistoryItem } from '../service';

const item = (id: string, created_at: string, text = '', app: string | null = null) =>
  ({ id, corrected_text: text, app_name: app, created_at, duration_ms: 0 }) as HistoryItem;

describe('history rules', () => {
  it.each([
    [null, '#64748b'],
    ['  ', '#64748b'],
    [' Mail ', '#3b82f6'],
    ['SLACK', '#7c3aed'],
    ['Notion', '#374151'],
    ['safari', '#0ea5e9'],
    // h = h × 31 + code: "a" 97 → 97 % 6 = 1; "ab" 3105 → 3; "zed" 120473 → 5.
    ['a', '#0891b2'],
    ['ab', '#db2777'],
    ['zed', '#d97706'],
    // Past 2^32 the hash wraps: 3113718396 → 0 (unwrapped it would be 2), 2655452439 → 3.
    ['Terminal', '#2563eb'],
    ['Visual Studio Code', '#db2777'],
  ])('%j has the colour %s', (name, color) => {
    expect(appColor(name)).toBe(color);
  });

  it.each([
    [null, '?'],
    ['', '?'],
    ['  slack', 'S'],
    ['émail', 'É'],
  ])('%j has the initial %s', (name, initial) => {
    expect(appInitial(name)).toBe(initial);
  });

  it.each([
    [null, '0s'],
    [-5, '0s'],
    [0, '0s'],
    [400, '0s'],
    [500, '1s'],
    [59_400, '59s'],
    [59_500, '1m 00s'],
    [125_000, '2m 05s'],
  ])('%j ms reads %s', (ms, text) => {
    expect(formatDuration(ms)).toBe(text);
  });

  it.each([
    ['', 0],
    ['   ', 0],
    ['one', 1],
    [' one  two\nthree\t four ', 4],
  ])('%j has %i words', (text, count) => {
    expect(wordCount(text)).toBe(count);
  });

  it('splits a text into paragraphs and numbered lists', () => {
    expect(textBlocks('Hello\r\nworld  \n\n1. milk\n  2) eggs\nThen home.\n3.no blank')).toEqual([
      { kind: 'paragraph', text: 'Hello world' },
      { kind: 'list', items: ['milk', 'eggs'] },
      { kind: 'paragraph', text: 'Then home. 3.no blank' },
    ]);
    expect(textBlocks('')).toEqual([]);
  });

  it.each([
    ['x'.repeat(240), false],
    ['x'.repeat(241), true],
    ['one\n\ntwo', false],
    ['one\n\ntwo\n\nthree', true],
    ['intro\n1. a\nend', true],
  ])('a text is long: %#', (text, long) => {
    expect(isLongText(text)).toBe(long);
  });

  it('groups by local day, newest day first, keeping the list order inside a day, unreadable times last', () => {
    const groups = groupByDay([
      item('a', new Date(2026, 2, 1, 9).toISOString()),
      item('b', new Date(2026, 2, 2, 8).toISOString()),
      item('c', new Date(2026, 2, 1, 23, 59).toISOString()),
      item('d', new Date(2026, 2, 2, 0, 1).toISOString()),
      item('e', 'not a time'),
    ]);
    expect(groups.map((g) => [g.key, g.items.map((i) => i.id)])).toEqual([
      ['2026-03-02', ['b', 'd']],
      ['2026-03-01', ['a', 'c']],
      ['', ['e']],
    ]);
    const now = new Date(2026, 2, 2, 12);
    expect(['2026-03-02', '2026-03-01', '2026-02-28'].map((k) => dayLabel(k, now))).toEqual([
      'today',
      'yesterday',
      'date',
    ]);
    expect(dayLabel('2026-02-28', new Date(2026, 2, 1, 0, 5))).toBe('yesterday');
  });

  it('searches text and application names, and merges only unseen items', () => {
    const items = [item('1', '', 'Hello World', 'Mail'), item('2', '', 'bye', null)];
    expect(searchHistory(items, '  WORLD ').map((i) => i.id)).toEqual(['1']);
    expect(searchHistory(items, 'mail').map((i) => i.id)).toEqual(['1']);
    expect(searchHistory(items, '').map((i) => i.id)).toEqual(['1', '2']);
    expect(unseen(items, [item('3', ''), item('1', ''), item('4', '')]).map((i) => i.id)).toEqual([
      '3',
      '4',
    ]);
  });

  it.each([
    [null, null],
    [0, '0'],
    [99, '99'],
    [100, '99+'],
  ])('a count of %j shows %j', (count, badge) => {
    expect(countBadge(count)).toBe(badge);
  });
});

describe('dictionary rules', () => {
  const entry = (id: string, word: string, source = 'manual', replacement: string | null = null) =>
    ({ id, word, replacement, source, created_at: '', deleted_at: null }) as DictionaryEntry;

  it('sorts manual words ignoring case and accents, filters by word or replacement', () => {
    const entries = [
      entry('1', 'zeta'),
      entry('2', 'Émile'),
      entry('3', 'learned', 'learned'),
      entry('4', 'alpha', 'manual', 'Alpha Corp'),
      entry('5', 'eagle'),
    ];
    const personal = personalEntries(entries);
    expect(personal.map((e) => e.word)).toEqual(['alpha', 'eagle', 'Émile', 'zeta']);
    expect(filterEntries(personal, ' CORP ').map((e) => e.id)).toEqual(['4']);
    expect(filterEntries(personal, '').map((e) => e.id)).toEqual(['4', '5', '2', '1']);
  });

  it('puts an answered entry first, dropping one of the same word in another case', () => {
    const list = [entry('1', 'ACME'), entry('2', 'beta')];
    expect(putFirst(list, entry('9', 'acme'), (e) => e.word).map((e) => e.id)).toEqual(['9', '2']);
  });
});
