import { describe, expect, it } from 'vitest';
import { addEntry, bulkImport, entryText, MAX_ENTRIES, parseEntry } from './dictionary';

const entries = [
  { word: 'Murnavel', correction: '' },
  { word: 'mur navel', correction: 'Murnavel' },
];

describe('the custom dictionary', () => {
  it.each([
    ['Kubernetes', { word: 'Kubernetes', correction: '' }],
    ['  cube net ->  Kubernetes ', { word: 'cube net', correction: 'Kubernetes' }],
    ['a->b', { word: 'a', correction: 'b' }],
  ])('reads %j', (text, entry) => {
    expect(parseEntry(text)).toEqual(entry);
  });

  it('writes entries in the stored form', () => {
    expect(entries.map(entryText)).toEqual(['Murnavel', 'mur navel -> Murnavel']);
  });

  it.each([
    [
      'a new word',
      ' Tessalune ',
      '',
      { entries: [...entries, { word: 'Tessalune', correction: '' }] },
    ],
    ['a word present in another case', 'MURNAVEL', 'x', { error: 'duplicate' }],
    ['a blank word', '  ', 'x', { error: 'empty' }],
  ])('adds %s', (_name, word, correction, outcome) => {
    expect(addEntry(entries, word, correction)).toEqual(outcome);
  });

  it('refuses the 501st entry but lets an entry be edited in place', () => {
    const full = Array.from({ length: MAX_ENTRIES }, (_, n) => ({ word: `w${n}`, correction: '' }));
    expect(addEntry(full, 'another', '')).toEqual({ error: 'full' });
    const edited = addEntry(full, 'W0', 'fixed', 0);
    expect('entries' in edited && edited.entries[0]).toEqual({ word: 'W0', correction: 'fixed' });
    expect(addEntry(full, 'w1', '', 0)).toEqual({ error: 'duplicate' });
  });

  it('imports lines after the present entries, without blanks or repeats, up to 500', () => {
    const imported = bulkImport(entries, '\nnew word\nmurnavel -> other\n  \nnew WORD\nz -> Zed');
    expect(imported.map(entryText)).toEqual([
      'Murnavel',
      'mur navel -> Murnavel',
      'new word',
      'z -> Zed',
    ]);
    const many = Array.from({ length: 600 }, (_, n) => `w${n}`).join('\n');
    expect(bulkImport([], many)).toHaveLength(MAX_ENTRIES);
  });
});
