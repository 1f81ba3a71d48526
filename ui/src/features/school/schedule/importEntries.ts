import { COLOR_ORDER, type ClassColor } from '../classes/classForm';
import type { ClassInput, WeeklySlot } from '../types';

export const ACCEPTED_IMAGE_TYPES = ['image/png', 'image/jpeg', 'image/webp'] as const;
export const ACCEPTED_IMAGE_EXTENSIONS = ['.png', '.jpg', '.jpeg', '.webp'] as const;
const PALETTE: readonly ClassColor[] = COLOR_ORDER;

export interface ParsedClassEntry {
  courseName: string;
  instructor?: string | null;
  location?: string | null;
  weekday: number;
  start: string;
  end: string;
}

export interface ImportCandidate {
  courseName: string;
  instructor: string;
  location: string;
  slots: WeeklySlot[];
  selected: boolean;
  color: ClassColor;
}

// One candidate per course (names compared lower-cased and trimmed), in the order of first
// appearance; later entries of a course add only their slot.
export function groupExtractedEntries(entries: readonly ParsedClassEntry[]): ImportCandidate[] {
  const byKey = new Map<string, ImportCandidate>();
  for (const entry of entries) {
    const key = entry.courseName.toLowerCase().trim();
    let candidate = byKey.get(key);
    if (!candidate) {
      candidate = {
        courseName: entry.courseName,
        instructor: entry.instructor ?? '',
        location: entry.location ?? '',
        slots: [],
        selected: true,
        color: PALETTE[byKey.size % PALETTE.length]!,
      };
      byKey.set(key, candidate);
    }
    candidate.slots.push({ weekday: entry.weekday, start: entry.start, end: entry.end });
  }
  return [...byKey.values()];
}

export function mimeTypeForPath(path: string): string {
  const lower = path.toLowerCase();
  if (lower.endsWith('.png')) return 'image/png';
  if (lower.endsWith('.jpg') || lower.endsWith('.jpeg')) return 'image/jpeg';
  if (lower.endsWith('.webp')) return 'image/webp';
  return 'application/octet-stream';
}

export function hasAcceptedExtension(path: string): boolean {
  const dot = path.lastIndexOf('.');
  const extension = dot < 0 ? '' : path.slice(dot).toLowerCase();
  return (ACCEPTED_IMAGE_EXTENSIONS as readonly string[]).includes(extension);
}

export interface CreateSettings {
  startsOn: string;
  endsOn: string;
  reminderMinutesBefore: number;
  termId: string | null;
  schoolId: string | null;
}

export function classInputOf(candidate: ImportCandidate, settings: CreateSettings): ClassInput {
  const instructor = candidate.instructor.trim();
  return {
    name: candidate.courseName,
    instructor: instructor === '' ? null : instructor,
    location: candidate.location === '' ? null : candidate.location,
    color: candidate.color,
    startsOn: settings.startsOn,
    endsOn: settings.endsOn,
    weeklySlots: candidate.slots,
    reminderMinutesBefore: settings.reminderMinutesBefore,
    courseId: null,
    instructorId: null,
    termId: settings.termId,
    schoolId: settings.schoolId,
  };
}

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

// Creates the selected candidates one after the other; a failure is logged and the loop goes
// on. Answers the create error to show, or null when every class was created.
export async function createCandidates(
  selected: readonly ImportCandidate[],
  settings: CreateSettings,
  createClass: (input: ClassInput) => Promise<unknown>,
  onProgress: (handled: number, total: number) => void,
): Promise<string | null> {
  const failed: string[] = [];
  let handled = 0;
  for (const candidate of selected) {
    try {
      await createClass(classInputOf(candidate, settings));
    } catch (failure) {
      console.error(
        `[ScheduleImport] Failed to create "${candidate.courseName}": ${messageOf(failure)}`,
      );
      failed.push(candidate.courseName);
    }
    handled += 1;
    onProgress(handled, selected.length);
  }
  if (failed.length === 0) return null;
  const noun = failed.length === 1 ? 'class' : 'classes';
  return `Failed to create ${failed.length} ${noun}: ${failed.join(', ')}`;
}
