import type { ClassColor } from './classForm';
import type { WeeklySlot } from './types';

export const ACCEPTED_IMAGE_TYPES = ['image/png', 'image/jpeg', 'image/webp'] as const;
export const ACCEPTED_IMAGE_EXTENSIONS = ['.png', '.jpg', '.jpeg', '.webp'] as const;
const PALETTE: ClassColor[] = [
  'red',
  'orange',
  'amber',
  'yellow',
  'green',
  'blue',
  'purple',
  'pink',
  'gray',
];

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
