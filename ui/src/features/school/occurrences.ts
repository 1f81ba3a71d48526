import {
  addDays,
  checkClockTime,
  checkIsoDate,
  localDateTime,
  toLocalIsoDate,
  weekdayOf,
} from './dates';
import type { SchoolClass, SchoolClassException } from './types';

// One meeting of one class on one day.
export interface ClassOccurrence {
  classId: string;
  className: string;
  color: string | null;
  slotIndex: number;
  originalDate: string;
  date: string;
  start: string;
  end: string;
  location: string | null;
  isRescheduled: boolean;
  reminderMinutesBefore: number;
}

// Receives each malformed class, slot or exception that the expansion left out.
export type SkipReport = (what: string, error: unknown) => void;

const MARGIN_DAYS = 7;
const LOOK_AHEAD_MS = 24 * 60 * 60 * 1000;

// A reschedule whose new values are not well formed is left out, as if it were not there.
function validException(exception: SchoolClassException): boolean {
  checkIsoDate(exception.originalDate);
  if (exception.kind === 'reschedule') {
    if (exception.newDate !== null) checkIsoDate(exception.newDate);
    if (exception.newStart !== null) checkClockTime(exception.newStart);
    if (exception.newEnd !== null) checkClockTime(exception.newEnd);
  }
  return true;
}

// The occurrences dated within [from, to] (both included), by date then start. A class, slot or
// exception whose date or time is malformed is skipped and reported, and the rest go on.
export function expandOccurrences(
  classes: readonly SchoolClass[],
  exceptions: readonly SchoolClassException[],
  from: string,
  to: string,
  onSkip: SkipReport = () => {},
): ClassOccurrence[] {
  const byClass = new Map<string, Map<string, SchoolClassException>>();
  for (const exception of exceptions) {
    try {
      validException(exception);
    } catch (error) {
      onSkip(`exception ${exception.id}`, error);
      continue;
    }
    let index = byClass.get(exception.classId);
    if (!index) byClass.set(exception.classId, (index = new Map()));
    index.set(`${exception.originalDate}#${exception.slotIndex}`, exception);
  }

  const walkFrom = addDays(from, -MARGIN_DAYS);
  const walkTo = addDays(to, MARGIN_DAYS);
  const found: ClassOccurrence[] = [];
  for (const schoolClass of classes) {
    try {
      checkIsoDate(schoolClass.startsOn);
      checkIsoDate(schoolClass.endsOn);
    } catch (error) {
      onSkip(`class ${schoolClass.id}`, error);
      continue;
    }
    const slots = schoolClass.weeklySlots.filter((slot, index) => {
      try {
        checkClockTime(slot.start);
        checkClockTime(slot.end);
        return true;
      } catch (error) {
        onSkip(`slot ${index} of class ${schoolClass.id}`, error);
        return false;
      }
    });
    if (slots.length === 0) continue;
    const index = byClass.get(schoolClass.id);
    const first = schoolClass.startsOn > walkFrom ? schoolClass.startsOn : walkFrom;
    const last = schoolClass.endsOn < walkTo ? schoolClass.endsOn : walkTo;
    for (let date = first; date <= last; date = addDays(date, 1)) {
      const weekday = weekdayOf(date);
      schoolClass.weeklySlots.forEach((slot, slotIndex) => {
        if (slot.weekday !== weekday || !slots.includes(slot)) return;
        const exception = index?.get(`${date}#${slotIndex}`);
        if (exception?.kind === 'cancel') return;
        let occurrence: ClassOccurrence = {
          classId: schoolClass.id,
          className: schoolClass.name,
          color: schoolClass.color,
          slotIndex,
          originalDate: date,
          date,
          start: slot.start,
          end: slot.end,
          location: schoolClass.location,
          isRescheduled: false,
          reminderMinutesBefore: schoolClass.reminderMinutesBefore,
        };
        if (exception?.kind === 'reschedule') {
          const moved = {
            date: exception.newDate ?? date,
            start: exception.newStart ?? slot.start,
            end: exception.newEnd ?? slot.end,
          };
          occurrence = {
            ...occurrence,
            ...moved,
            location: exception.newLocation ?? schoolClass.location,
            isRescheduled:
              moved.date !== date || moved.start !== slot.start || moved.end !== slot.end,
          };
        }
        if (occurrence.date >= from && occurrence.date <= to) found.push(occurrence);
      });
    }
  }
  // Array sort is stable: equal keys keep their order.
  return found.sort((a, b) =>
    a.date !== b.date
      ? a.date < b.date
        ? -1
        : 1
      : a.start < b.start
        ? -1
        : a.start > b.start
          ? 1
          : 0,
  );
}

// The running occurrence (the last in order when several run) and the next one to start within
// the coming 24 hours.
export function findCurrentAndNext(
  classes: readonly SchoolClass[],
  exceptions: readonly SchoolClassException[],
  now: Date,
  onSkip?: SkipReport,
): { current: ClassOccurrence | null; next: ClassOccurrence | null } {
  const occurrences = expandOccurrences(
    classes,
    exceptions,
    toLocalIsoDate(now),
    toLocalIsoDate(new Date(now.getTime() + LOOK_AHEAD_MS)),
    onSkip,
  );
  let current: ClassOccurrence | null = null;
  let next: ClassOccurrence | null = null;
  let nextStart = Infinity;
  for (const occurrence of occurrences) {
    const start = localDateTime(occurrence.date, occurrence.start).getTime();
    const end = localDateTime(occurrence.date, occurrence.end).getTime();
    if (start <= now.getTime() && end > now.getTime()) {
      current = occurrence;
    } else if (start > now.getTime() && start < nextStart) {
      next = occurrence;
      nextStart = start;
    }
  }
  return { current, next };
}
