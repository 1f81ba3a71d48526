import type {
  CatalogCourse,
  CatalogInstructor,
  CatalogSchool,
  CatalogTerm,
  ClassInput,
  ClassPatch,
  ExceptionKind,
  SchoolClass,
  SchoolClassException,
  WeeklySlot,
} from '../types';

export type Row = Record<string, unknown>;

const text = (value: unknown): string => (typeof value === 'string' ? value : '');
const optionalText = (value: unknown): string | null => (typeof value === 'string' ? value : null);
const num = (value: unknown): number => (typeof value === 'number' ? value : Number(value ?? 0));

// Slots of the `weekly_slots` JSON text. Elements that are not slots are dropped; text that is
// not an array gives no slots.
export function parseWeeklySlots(raw: unknown): WeeklySlot[] {
  if (typeof raw !== 'string') return [];
  let parsed: unknown;
  try {
    parsed = JSON.parse(raw);
  } catch {
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  const slots: WeeklySlot[] = [];
  for (const element of parsed) {
    if (typeof element !== 'object' || element === null) continue;
    const { weekday, start, end } = element as Row;
    if (typeof weekday !== 'number' || typeof start !== 'string' || typeof end !== 'string') {
      continue;
    }
    slots.push({ weekday, start, end });
  }
  return slots;
}

export const slotsText = (slots: readonly WeeklySlot[]): string =>
  JSON.stringify(slots.map(({ weekday, start, end }) => ({ weekday, start, end })));

export function toSchoolClass(row: Row): SchoolClass {
  return {
    id: text(row.id),
    folderId: text(row.folder_id),
    name: text(row.name),
    instructor: optionalText(row.instructor),
    location: optionalText(row.location),
    color: optionalText(row.color),
    startsOn: text(row.starts_on),
    endsOn: text(row.ends_on),
    weeklySlots: parseWeeklySlots(row.weekly_slots),
    reminderMinutesBefore: num(row.reminder_minutes_before),
    createdAt: text(row.created_at),
    updatedAt: text(row.updated_at),
    courseId: optionalText(row.course_id),
    instructorId: optionalText(row.instructor_id),
    termId: optionalText(row.term_id),
    schoolId: optionalText(row.school_id),
  };
}

export function toSchoolClassException(row: Row): SchoolClassException {
  return {
    id: text(row.id),
    classId: text(row.class_id),
    originalDate: text(row.original_date),
    slotIndex: num(row.slot_index),
    kind: text(row.kind) as ExceptionKind,
    newDate: optionalText(row.new_date),
    newStart: optionalText(row.new_start),
    newEnd: optionalText(row.new_end),
    newLocation: optionalText(row.new_location),
    reason: optionalText(row.reason),
    createdAt: text(row.created_at),
  };
}

export function toCatalogSchool(row: Row): CatalogSchool {
  return {
    id: text(row.id),
    name: text(row.name),
    normalizedName: text(row.normalized_name),
    city: optionalText(row.city),
    region: optionalText(row.region),
    country: optionalText(row.country),
    website: optionalText(row.website),
    createdAt: text(row.created_at),
    updatedAt: text(row.updated_at),
  };
}

export function toCatalogTerm(row: Row): CatalogTerm {
  return {
    id: text(row.id),
    schoolId: text(row.school_id),
    label: text(row.label),
    kind: text(row.kind),
    academicYear: optionalText(row.academic_year),
    startsOn: optionalText(row.starts_on),
    endsOn: optionalText(row.ends_on),
    createdAt: text(row.created_at),
  };
}

export function toCatalogCourse(row: Row): CatalogCourse {
  return {
    id: text(row.id),
    schoolId: text(row.school_id),
    code: optionalText(row.code),
    title: optionalText(row.title),
    normalizedCode: optionalText(row.normalized_code),
    normalizedTitle: optionalText(row.normalized_title),
    department: optionalText(row.department),
    createdAt: text(row.created_at),
  };
}

export function toCatalogInstructor(row: Row): CatalogInstructor {
  return {
    id: text(row.id),
    schoolId: text(row.school_id),
    name: text(row.name),
    normalizedName: text(row.normalized_name),
    email: optionalText(row.email),
    createdAt: text(row.created_at),
  };
}

export function rows(value: unknown): Row[] {
  return Array.isArray(value) ? (value as Row[]) : [];
}

// The create payload of the native command: every optional value present, null when left out.
export function classPayload(input: ClassInput): Row {
  return {
    name: input.name,
    instructor: input.instructor ?? null,
    location: input.location ?? null,
    color: input.color ?? null,
    startsOn: input.startsOn,
    endsOn: input.endsOn,
    weeklySlots: slotsText(input.weeklySlots),
    reminderMinutesBefore: input.reminderMinutesBefore,
    folderId: input.folderId ?? null,
    courseId: input.courseId ?? null,
    instructorId: input.instructorId ?? null,
    termId: input.termId ?? null,
    schoolId: input.schoolId ?? null,
  };
}

const SNAKE: Record<string, string> = {
  startsOn: 'starts_on',
  endsOn: 'ends_on',
  weeklySlots: 'weekly_slots',
  reminderMinutesBefore: 'reminder_minutes_before',
  folderId: 'folder_id',
  courseId: 'course_id',
  instructorId: 'instructor_id',
  termId: 'term_id',
  schoolId: 'school_id',
};

export const snakeKey = (key: string): string => SNAKE[key] ?? key;

// The patch as sent: only the caller's keys (null kept, so it clears); slots as JSON text and
// left out when null. `snake` renames the keys for the backend.
export function buildPatch(patch: ClassPatch, snake = false): Row {
  const out: Row = {};
  for (const [key, value] of Object.entries(patch)) {
    if (value === undefined) continue;
    if (key === 'weeklySlots') {
      if (value === null) continue;
      out[snake ? snakeKey(key) : key] = slotsText(value as WeeklySlot[]);
      continue;
    }
    out[snake ? snakeKey(key) : key] = value;
  }
  return out;
}

// The backend body of a created class, under snake_case keys.
export function cloudClassBody(input: ClassInput): Row {
  const body: Row = {};
  for (const [key, value] of Object.entries(classPayload(input))) body[snakeKey(key)] = value;
  return body;
}
