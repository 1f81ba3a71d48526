import { normalizeDictionary } from '../sync';

export const MAX_ENTRIES = 500;
// Entries beyond this many are kept but not sent with a cleaning call.
export const APPLIED_ENTRIES = 200;

export interface DictionaryEntry {
  word: string;
  correction: string;
}

// "word -> correction", or a word alone.
export function parseEntry(text: string): DictionaryEntry {
  const arrow = text.indexOf('->');
  if (arrow < 0) return { word: text.trim(), correction: '' };
  return { word: text.slice(0, arrow).trim(), correction: text.slice(arrow + 2).trim() };
}

export function entryText(entry: DictionaryEntry): string {
  return entry.correction ? `${entry.word} -> ${entry.correction}` : entry.word;
}

export type AddOutcome = { entries: DictionaryEntry[] } | { error: 'empty' | 'duplicate' | 'full' };

// Adds one entry; a word already present (ignoring case) is refused, as is a 501st entry.
export function addEntry(
  entries: readonly DictionaryEntry[],
  word: string,
  correction: string,
  replacing: number | null = null,
): AddOutcome {
  const entry = { word: word.trim(), correction: correction.trim() };
  if (!entry.word) return { error: 'empty' };
  const folded = entry.word.toLowerCase();
  if (entries.some((other, n) => n !== replacing && other.word.toLowerCase() === folded)) {
    return { error: 'duplicate' };
  }
  if (replacing !== null)
    return { entries: entries.map((old, n) => (n === replacing ? entry : old)) };
  if (entries.length >= MAX_ENTRIES) return { error: 'full' };
  return { entries: [...entries, entry] };
}

// One entry a line in the stored form, after the present ones; empty and repeated words
// are dropped and the list stops at 500.
export function bulkImport(entries: readonly DictionaryEntry[], text: string): DictionaryEntry[] {
  return normalizeDictionary([...entries.map(entryText), ...text.split('\n')]).map(parseEntry);
}
