import { addDays, weekdayOf } from '../dates';
import type { ClassOccurrence } from '../occurrences';

export const DEFAULT_HOURS: [number, number] = [8, 18];
const HH_MM = /^([01]\d|2[0-3]):[0-5]\d$/;
const minutes = (time: string) => Number(time.slice(0, 2)) * 60 + Number(time.slice(3, 5));

// The first day of the week holding `anchor`, for weeks starting on `firstWeekday` (0 = Sunday).
export function weekStart(anchor: string, firstWeekday: number): string {
  return addDays(anchor, -((weekdayOf(anchor) - firstWeekday + 7) % 7));
}

// The grid's first and last hour: one hour of room around the week's classes, 8 to 18 without.
export function hourRange(occurrences: readonly ClassOccurrence[]): [number, number] {
  const timed = occurrences.filter((o) => HH_MM.test(o.start) && HH_MM.test(o.end));
  if (timed.length === 0) return [...DEFAULT_HOURS];
  const first = Math.min(...timed.map((o) => Math.floor(minutes(o.start) / 60)));
  const last = Math.max(...timed.map((o) => Math.ceil(minutes(o.end) / 60)));
  return [Math.max(0, first - 1), Math.min(24, last + 1)];
}

export interface PlacedOccurrence {
  occurrence: ClassOccurrence;
  column: number;
  columns: number;
}

const overlaps = (a: ClassOccurrence, b: ClassOccurrence) => a.start < b.end && b.start < a.end;

// Side-by-side columns for one day's occurrences: each takes the first column it fits in, and
// every group linked by overlaps shares one column count.
export function layoutColumns(occurrences: readonly ClassOccurrence[]): PlacedOccurrence[] {
  const sorted = [...occurrences].sort((a, b) =>
    a.start < b.start ? -1 : a.start > b.start ? 1 : 0,
  );
  const columns: ClassOccurrence[][] = [];
  const placed: PlacedOccurrence[] = sorted.map((occurrence) => {
    let column = columns.findIndex((list) => list.every((other) => !overlaps(other, occurrence)));
    if (column < 0) column = columns.push([]) - 1;
    columns[column]!.push(occurrence);
    return { occurrence, column, columns: 1 };
  });
  // Groups linked by overlaps, found by a walk over the overlap graph.
  const seen = new Set<number>();
  for (let i = 0; i < placed.length; i++) {
    if (seen.has(i)) continue;
    const group = [i];
    seen.add(i);
    for (let g = 0; g < group.length; g++) {
      for (let j = 0; j < placed.length; j++) {
        if (!seen.has(j) && overlaps(placed[group[g]!]!.occurrence, placed[j]!.occurrence)) {
          seen.add(j);
          group.push(j);
        }
      }
    }
    const count = Math.max(...group.map((k) => placed[k]!.column)) + 1;
    for (const k of group) placed[k]!.columns = count;
  }
  return placed;
}

// Top and height in px (one per minute) from the grid's first hour; null when the times are not
// valid or the end is not after the start.
export function blockBox(occurrence: ClassOccurrence, firstHour: number) {
  if (!HH_MM.test(occurrence.start) || !HH_MM.test(occurrence.end)) return null;
  const height = minutes(occurrence.end) - minutes(occurrence.start);
  if (height <= 0) return null;
  return { top: minutes(occurrence.start) - firstHour * 60, height };
}
