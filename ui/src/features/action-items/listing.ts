import { parseStoredTime } from './state';
import type { ActionItem } from './types';

const DAY_MS = 86_400_000;

export type DueStatus = 'overdue' | 'due-today' | 'due-soon' | 'future';
export type SortChoice = 'priority' | 'due-date' | 'newest' | 'oldest' | 'meeting';
export type StatusFilter = 'open' | 'completed' | 'all';
export type PriorityFilter = 'all' | 'high' | 'medium' | 'low';
export type DueFilter =
  'all' | 'overdue' | 'due-today' | 'due-soon' | 'has-due-date' | 'no-due-date';

export interface Filters {
  search: string;
  sort: SortChoice;
  status: StatusFilter;
  priority: PriorityFilter;
  due: DueFilter;
}

export const DEFAULT_FILTERS: Filters = {
  search: '',
  sort: 'priority',
  status: 'open',
  priority: 'all',
  due: 'all',
};

// "high" 0, "medium" 1, "low" 2, anything else 1.
export function priorityRank(priority: string): number {
  return priority === 'high' ? 0 : priority === 'low' ? 2 : 1;
}

// Local midnight of a "YYYY-MM-DD" text; null for any other form.
export function localMidnight(date: string): Date | null {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date);
  if (!match) return null;
  const value = new Date(+match[1]!, +match[2]! - 1, +match[3]!);
  return Number.isNaN(value.getTime()) ? null : value;
}

function startOfDay(now: Date): Date {
  return new Date(now.getFullYear(), now.getMonth(), now.getDate());
}

// Days between two local midnights, exact across a clock change.
function daysBetween(from: Date, to: Date): number {
  return (to.getTime() - from.getTime()) / DAY_MS;
}

export function dueStatus(dueDate: string | null, now: Date): DueStatus | null {
  const due = dueDate ? localMidnight(dueDate) : null;
  if (!due) return null;
  const days = Math.round(daysBetween(startOfDay(now), due));
  if (days < 0) return 'overdue';
  if (days === 0) return 'due-today';
  return days <= 3 ? 'due-soon' : 'future';
}

// The local date as "YYYY-MM-DD".
export function localDateText(date: Date): string {
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

// The picker's quick choices.
export function quickDates(now: Date): { today: string; tomorrow: string; nextWeek: string } {
  const day = startOfDay(now);
  const plus = (n: number) =>
    localDateText(new Date(day.getFullYear(), day.getMonth(), day.getDate() + n));
  const weekday = day.getDay();
  // The next Monday after today.
  return { today: plus(0), tomorrow: plus(1), nextWeek: plus(weekday === 0 ? 1 : 8 - weekday) };
}

// "Mar 7", or "Mar 7, 2025" outside the current year.
export function shortDate(date: Date, now: Date): string {
  return date.toLocaleDateString('en-US', {
    month: 'short',
    day: 'numeric',
    ...(date.getFullYear() === now.getFullYear() ? {} : { year: 'numeric' }),
  });
}

export function dueDateText(dueDate: string, now: Date): string {
  const due = localMidnight(dueDate);
  return due ? shortDate(due, now) : dueDate;
}

export function createdDateText(createdAt: string, now: Date): string {
  const created = parseStoredTime(createdAt);
  return Number.isNaN(created.getTime()) ? '' : shortDate(created, now);
}

const createdMs = (item: ActionItem) => {
  const time = parseStoredTime(item.createdAt).getTime();
  return Number.isNaN(time) ? 0 : time;
};

const newestFirst = (a: ActionItem, b: ActionItem) => createdMs(b) - createdMs(a);

// Open before completed, then priority, then newest first: the default order everywhere.
export function byPriority(a: ActionItem, b: ActionItem): number {
  return (
    Number(a.isCompleted) - Number(b.isCompleted) ||
    priorityRank(a.priority) - priorityRank(b.priority) ||
    newestFirst(a, b)
  );
}

export type TitleOf = (meetingId: string) => string | undefined;

function matches(item: ActionItem, filters: Filters, titleOf: TitleOf, now: Date): boolean {
  if (filters.status === 'open' && item.isCompleted) return false;
  if (filters.status === 'completed' && !item.isCompleted) return false;
  if (filters.priority !== 'all' && item.priority !== filters.priority) return false;
  const status = dueStatus(item.dueDate, now);
  switch (filters.due) {
    case 'overdue':
    case 'due-today':
      if (status !== filters.due) return false;
      break;
    case 'due-soon':
      if (status !== 'due-today' && status !== 'due-soon') return false;
      break;
    case 'has-due-date':
      if (!item.dueDate) return false;
      break;
    case 'no-due-date':
      if (item.dueDate) return false;
      break;
    default:
      break;
  }
  const query = filters.search.toLowerCase();
  if (!query) return true;
  const title = item.meetingId ? (titleOf(item.meetingId) ?? '') : '';
  return item.text.toLowerCase().includes(query) || title.toLowerCase().includes(query);
}

function comparator(sort: SortChoice, titleOf: TitleOf) {
  return (a: ActionItem, b: ActionItem): number => {
    const open = Number(a.isCompleted) - Number(b.isCompleted);
    if (open) return open;
    switch (sort) {
      case 'priority':
        return priorityRank(a.priority) - priorityRank(b.priority) || newestFirst(a, b);
      case 'due-date':
        if (a.dueDate && b.dueDate) {
          return a.dueDate < b.dueDate ? -1 : a.dueDate > b.dueDate ? 1 : newestFirst(a, b);
        }
        if (a.dueDate || b.dueDate) return a.dueDate ? -1 : 1;
        return newestFirst(a, b);
      case 'newest':
        return newestFirst(a, b);
      case 'oldest':
        return createdMs(a) - createdMs(b);
      case 'meeting': {
        const title = (item: ActionItem) => (item.meetingId ? (titleOf(item.meetingId) ?? '') : '');
        return title(a).localeCompare(title(b)) || newestFirst(a, b);
      }
    }
  };
}

// The page's table: filtered, then sorted.
export function visibleItems(
  items: readonly ActionItem[],
  filters: Filters,
  titleOf: TitleOf,
  now: Date,
): ActionItem[] {
  return items
    .filter((item) => matches(item, filters, titleOf, now))
    .sort(comparator(filters.sort, titleOf));
}

export function filtersActive(filters: Filters): boolean {
  return (
    filters.status !== 'open' ||
    filters.priority !== 'all' ||
    filters.due !== 'all' ||
    filters.search.trim() !== ''
  );
}

// What the address's `filter` parameter sets; null for a value it does not know.
export function filtersFromParam(value: string | null): Partial<Filters> | null {
  switch (value) {
    case 'overdue':
    case 'due-today':
    case 'due-soon':
    case 'has-due-date':
    case 'no-due-date':
      return { due: value, status: 'open' };
    case 'open':
    case 'completed':
      return { status: value };
    default:
      return null;
  }
}

export const DASHBOARD_LIMIT = 7;
export type DashboardTab = 'open' | 'high' | 'all';

export function dashboardItems(items: readonly ActionItem[], tab: DashboardTab): ActionItem[] {
  return items
    .filter((item) =>
      tab === 'all' ? true : !item.isCompleted && (tab === 'open' || item.priority === 'high'),
    )
    .sort(byPriority);
}

export function countBadge(count: number): string | null {
  if (count <= 0) return null;
  return count > 99 ? '99+' : String(count);
}

// The whole days since an item was made.
export function daysSinceCreated(item: ActionItem, now: Date): number {
  return Math.floor((now.getTime() - createdMs(item)) / DAY_MS);
}

export const STALE_DAYS = 30;
export const STALE_LIMIT = 10;

// Open items made at least 30 days ago, the oldest first, at most 10.
export function staleItems(items: readonly ActionItem[], now: Date): ActionItem[] {
  return items
    .filter((item) => !item.isCompleted && now.getTime() - createdMs(item) >= STALE_DAYS * DAY_MS)
    .sort((a, b) => createdMs(a) - createdMs(b))
    .slice(0, STALE_LIMIT);
}

// How pressing an item's urgency matters in a themes cluster.
export function itemScore(item: ActionItem, now: Date): number {
  const today = startOfDay(now);
  let score = 0;
  const due = item.dueDate ? localMidnight(item.dueDate) : null;
  if (due) {
    const d = daysBetween(today, due);
    if (d < 0) score += 100 + Math.min(Math.abs(d), 30);
    else if (d === 0) score += 80;
    else if (d <= 3) score += 60;
    else score += 20;
  }
  if (item.priority === 'high') score += 40;
  else if (item.priority === 'low') score -= 10;
  return score + Math.min((today.getTime() - createdMs(item)) / DAY_MS, 30);
}

// The meeting tab's copy: a heading, the meeting's date, a rule, one task line per item.
export function itemsMarkdown(
  title: string,
  createdAt: Date,
  items: readonly Pick<ActionItem, 'isCompleted' | 'text' | 'priority'>[],
): string {
  const date = createdAt.toLocaleDateString('en-US', {
    month: 'long',
    day: 'numeric',
    year: 'numeric',
  });
  const lines = items.map(
    (item) =>
      `- ${item.isCompleted ? '[x]' : '[ ]'} ${item.text}${item.priority === 'medium' ? '' : ` (${item.priority})`}`,
  );
  return [`# Action Items: ${title}`, '', `**Date:** ${date}`, '', '---', '', ...lines].join('\n');
}
