// The dictation page's rules for history items and dictionary entries, apart from the screens.
import type { DictionaryEntry, HistoryItem } from '../service';

const NAMED_COLORS: Record<string, string> = {
  mail: '#3b82f6',
  slack: '#7c3aed',
  notion: '#374151',
  safari: '#0ea5e9',
};
const HASHED_COLORS = ['#2563eb', '#0891b2', '#7c3aed', '#db2777', '#059669', '#d97706'];
export const NO_APP_COLOR = '#64748b';

// The badge colour of an application name.
export function appColor(name: string | null | undefined): string {
  const key = (name ?? '').trim().toLowerCase();
  if (!key) return NO_APP_COLOR;
  const named = NAMED_COLORS[key];
  if (named) return named;
  let hash = 0;
  for (let i = 0; i < key.length; i++) hash = (Math.imul(hash, 31) + key.charCodeAt(i)) >>> 0;
  return HASHED_COLORS[hash % HASHED_COLORS.length]!;
}

// The badge's colour as a design token: `--color-app-` and the hex digits.
export const appColorToken = (color: string) => `var(--color-app-${color.slice(1)})`;

// Dark ink on the light badge colours, white on the others, whichever reads at 4.5:1.
const LIGHT_BADGES = new Set(['#3b82f6', '#0ea5e9', '#0891b2', '#059669', '#d97706']);
export const appInkToken = (color: string) =>
  LIGHT_BADGES.has(color) ? 'var(--color-app-ink-dark)' : 'var(--color-text-on-accent)';

export function appInitial(name: string | null | undefined): string {
  const first = [...(name ?? '').trim()][0];
  return first ? first.toUpperCase() : '?';
}

export function formatDuration(ms: number | null | undefined): string {
  if (typeof ms !== 'number' || !(ms > 0)) return '0s';
  const seconds = Math.round(ms / 1000);
  if (seconds < 60) return `${seconds}s`;
  return `${Math.floor(seconds / 60)}m ${String(seconds % 60).padStart(2, '0')}s`;
}

export function wordCount(text: string): number {
  const trimmed = text.trim();
  return trimmed ? trimmed.split(/\s+/).length : 0;
}

export type TextBlock = { kind: 'paragraph'; text: string } | { kind: 'list'; items: string[] };

const LIST_ITEM = /^\s*\d+[.)]\s+(.*)$/;

// Paragraphs and numbered lists of a dictated text.
export function textBlocks(text: string): TextBlock[] {
  const blocks: TextBlock[] = [];
  let paragraph: string[] | null = null;
  let items: string[] | null = null;
  const close = () => {
    if (paragraph) blocks.push({ kind: 'paragraph', text: paragraph.join(' ') });
    if (items) blocks.push({ kind: 'list', items });
    paragraph = null;
    items = null;
  };
  for (const line of text.replace(/\r\n/g, '\n').split('\n')) {
    const item = LIST_ITEM.exec(line);
    if (item) {
      if (paragraph) blocks.push({ kind: 'paragraph', text: paragraph.join(' ') });
      paragraph = null;
      (items ??= []).push(item[1]!.trim());
    } else if (!line.trim()) {
      close();
    } else {
      if (items) blocks.push({ kind: 'list', items });
      items = null;
      (paragraph ??= []).push(line.trim());
    }
  }
  close();
  return blocks;
}

export const LONG_TEXT_CHARS = 240;

export const isLongText = (text: string) =>
  text.length > LONG_TEXT_CHARS || textBlocks(text).length > 2;

// Items whose text or application name holds the trimmed, lower-cased query.
export function searchHistory(items: readonly HistoryItem[], query: string): HistoryItem[] {
  const needle = query.trim().toLowerCase();
  if (!needle) return [...items];
  return items.filter(
    (item) =>
      item.corrected_text.toLowerCase().includes(needle) ||
      (item.app_name ?? '').toLowerCase().includes(needle),
  );
}

const dayKey = (date: Date) =>
  `${date.getFullYear()}-${String(date.getMonth() + 1).padStart(2, '0')}-${String(date.getDate()).padStart(2, '0')}`;

export interface DayGroup {
  key: string;
  date: Date;
  items: HistoryItem[];
}

// Items grouped by their local calendar day, newest day first, list order inside a day.
export function groupByDay(items: readonly HistoryItem[]): DayGroup[] {
  const groups = new Map<string, DayGroup>();
  for (const item of items) {
    const date = new Date(item.created_at);
    const key = Number.isNaN(date.getTime()) ? '' : dayKey(date);
    const group = groups.get(key) ?? { key, date, items: [] };
    group.items.push(item);
    groups.set(key, group);
  }
  return [...groups.values()].sort((a, b) => b.key.localeCompare(a.key));
}

export type DayLabel = 'today' | 'yesterday' | 'date';

export function dayLabel(key: string, now: Date): DayLabel {
  if (key === dayKey(now)) return 'today';
  const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1);
  return key === dayKey(yesterday) ? 'yesterday' : 'date';
}

// The items of `incoming` not yet in `shown`, in their order.
export function unseen(shown: readonly HistoryItem[], incoming: readonly HistoryItem[]) {
  const ids = new Set(shown.map((item) => item.id));
  return incoming.filter((item) => !ids.has(item.id));
}

// The count a tab shows: none before the first report, "99+" above 99.
export const countBadge = (count: number | null) =>
  count === null ? null : count > 99 ? '99+' : String(count);

const collator = () => new Intl.Collator(undefined, { sensitivity: 'base' });

// The manual entries sorted by word, ignoring case and accents.
export function personalEntries(entries: readonly DictionaryEntry[]): DictionaryEntry[] {
  const compare = collator().compare;
  return entries.filter((e) => e.source === 'manual').sort((a, b) => compare(a.word, b.word));
}

export function filterEntries(entries: readonly DictionaryEntry[], filter: string) {
  const needle = filter.trim().toLowerCase();
  if (!needle) return [...entries];
  return entries.filter(
    (e) =>
      e.word.toLowerCase().includes(needle) || (e.replacement ?? '').toLowerCase().includes(needle),
  );
}

// The answered record first, without any other of the same key (ignoring case).
export function putFirst<T extends { id: string }>(
  records: readonly T[],
  added: T,
  key: (record: T) => string,
): T[] {
  const name = key(added).toLowerCase();
  return [added, ...records.filter((r) => r.id !== added.id && key(r).toLowerCase() !== name)];
}
