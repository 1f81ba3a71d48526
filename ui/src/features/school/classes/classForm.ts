import { addDays, clockTime, toLocalIsoDate } from '../dates';
import type { ActiveSchool, ActiveTerm } from '../storage';
import type { SchoolClass, SchoolService, WeeklySlot } from '../types';

// The class colours in the editor's order; the swatch colour and the darker text colour.
export const CLASS_COLORS = {
  red: ['#ef4444', '#dc2626'],
  orange: ['#f97316', '#ea580c'],
  amber: ['#f59e0b', '#d97706'],
  yellow: ['#eab308', '#a16207'],
  green: ['#22c55e', '#16a34a'],
  blue: ['#3b82f6', '#2563eb'],
  purple: ['#a855f7', '#9333ea'],
  pink: ['#ec4899', '#db2777'],
  gray: ['#6b7280', '#4b5563'],
} as const;

export type ClassColor = keyof typeof CLASS_COLORS;
export const COLOR_ORDER = Object.keys(CLASS_COLORS) as ClassColor[];

// Any other or missing value draws as blue.
export function colorOf(value: string | null | undefined): { fill: string; text: string } {
  const [fill, text] = CLASS_COLORS[(value ?? 'blue') as ClassColor] ?? CLASS_COLORS.blue;
  return { fill, text };
}

// The theme's variable for a class colour; any other or missing value draws as blue.
export const classColorVar = (color: string | null) =>
  `var(--color-class-${color && Object.hasOwn(CLASS_COLORS, color) ? color : 'blue'})`;

export const WEEKDAY_LABELS = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'] as const;

export function formatSchedule(slots: readonly WeeklySlot[]): string {
  if (slots.length === 0) return 'No schedule';
  const groups = new Map<string, number[]>();
  for (const slot of slots) {
    const key = `${slot.start}-${slot.end}`;
    const days = groups.get(key) ?? [];
    days.push(slot.weekday);
    groups.set(key, days);
  }
  return [...groups]
    .map(
      ([time, days]) =>
        `${[...days]
          .sort((a, b) => a - b)
          .map((d) => WEEKDAY_LABELS[d] ?? String(d))
          .join(', ')} ${time}`,
    )
    .join(' · ');
}

export interface ClassEditorForm {
  name: string;
  instructor: string;
  location: string;
  color: string;
  startsOn: string;
  endsOn: string;
  reminderMinutesBefore: number;
  slots: WeeklySlot[];
  school: string;
  term: string;
  course: string;
}

const DEFAULT_SLOT: WeeklySlot = { weekday: 1, start: '10:00', end: '10:50' };

export function initialForm(
  editing: SchoolClass | null,
  context: {
    today: Date;
    defaultReminder: number;
    activeSchool: ActiveSchool | null;
    activeTerm: ActiveTerm | null;
  },
): ClassEditorForm {
  if (editing) {
    return {
      name: editing.name,
      instructor: editing.instructor ?? '',
      location: editing.location ?? '',
      color: editing.color ?? 'blue',
      startsOn: editing.startsOn,
      endsOn: editing.endsOn,
      reminderMinutesBefore: editing.reminderMinutesBefore,
      slots:
        editing.weeklySlots.length > 0
          ? editing.weeklySlots.map((s) => ({ ...s }))
          : [{ ...DEFAULT_SLOT }],
      school: '',
      term: '',
      course: '',
    };
  }
  const today = toLocalIsoDate(context.today);
  return {
    name: '',
    instructor: '',
    location: '',
    color: 'blue',
    startsOn: today,
    endsOn: context.activeTerm?.endsOn ?? addDays(today, 90),
    reminderMinutesBefore: context.defaultReminder,
    slots: [{ ...DEFAULT_SLOT }],
    school: context.activeSchool?.name ?? '',
    term: context.activeTerm?.label ?? '',
    course: '',
  };
}

const VALID_TIME = /^([01]\d|2[0-3]):[0-5]\d$/;
const toMinutes = (time: string) => Number(time.slice(0, 2)) * 60 + Number(time.slice(3, 5));

// The first message that applies, or null when the form can be saved.
export function validateClassForm(form: ClassEditorForm): string | null {
  if (form.name.trim() === '') return 'Name is required';
  if (form.startsOn === '' || form.endsOn === '') return 'Start and end dates are required';
  if (form.startsOn > form.endsOn) return 'Start date must be on or before end date';
  if (form.slots.length === 0) return 'At least one weekly time is required';
  for (const slot of form.slots) {
    if (slot.start === '' || slot.end === '') return 'All weekly times must have start and end';
    if (!(slot.end > slot.start)) return 'Each slot must end after it starts';
  }
  return null;
}

// Minutes between start and end of a slot; null when either is not a valid time or the end is
// not after the start.
export function slotMinutes(slot: Pick<WeeklySlot, 'start' | 'end'>): number | null {
  if (!VALID_TIME.test(slot.start) || !VALID_TIME.test(slot.end)) return null;
  const length = toMinutes(slot.end) - toMinutes(slot.start);
  return length > 0 ? length : null;
}

// The length new and moved slots take: that of the first slot, else 50 minutes.
export function slotLength(slots: readonly WeeklySlot[]): number {
  return (slots[0] && slotMinutes(slots[0])) ?? 50;
}

// A start plus a length, capped at 23:59.
export function endAfter(start: string, length: number): string {
  return clockTime(Math.min(toMinutes(start) + length, 23 * 60 + 59));
}

// A changed start moves the end along by the slot length (taken before the change).
export function withSlotStart(slots: readonly WeeklySlot[], index: number, start: string) {
  const length = slotLength(slots);
  return slots.map((slot, i) =>
    i !== index
      ? slot
      : VALID_TIME.test(start)
        ? { ...slot, start, end: endAfter(start, length) }
        : { ...slot, start },
  );
}

export function withAddedSlot(slots: readonly WeeklySlot[]): WeeklySlot[] {
  return [...slots, { weekday: 1, start: '10:00', end: endAfter('10:00', slotLength(slots)) }];
}

export interface CatalogIds {
  courseId: string | null;
  instructorId: string | null;
  termId: string | null;
  // Whether the school field named a school (the other ids are meaningful only then).
  resolved: boolean;
  schoolId: string | null;
}

type Catalog = Pick<
  SchoolService,
  'createOrFindSchool' | 'createOrFindTerm' | 'createOrFindCourse' | 'createOrFindInstructor'
>;

// Finds or creates the school, term, course and instructor the form names.
export async function resolveCatalogIds(
  form: ClassEditorForm,
  active: { school: ActiveSchool | null; term: ActiveTerm | null },
  catalog: Catalog,
  scheduleSchoolPush: () => void,
): Promise<CatalogIds> {
  const typedSchool = form.school.trim();
  if (typedSchool === '') {
    return { courseId: null, instructorId: null, termId: null, resolved: false, schoolId: null };
  }
  const sameSchool = active.school?.name.toLowerCase() === typedSchool.toLowerCase();
  const schoolId = sameSchool
    ? active.school!.id
    : (await catalog.createOrFindSchool({ name: typedSchool })).id;
  const term = form.term.trim();
  const course = form.course.trim();
  const instructor = form.instructor.trim();
  const termMatches =
    sameSchool && active.term !== null && active.term.label.toLowerCase() === term.toLowerCase();
  const [termId, courseId, instructorId] = await Promise.all([
    termMatches
      ? active.term!.id
      : term
        ? catalog.createOrFindTerm({ schoolId, label: term, kind: 'other' }).then((t) => t.id)
        : null,
    course ? catalog.createOrFindCourse({ schoolId, title: course }).then((c) => c.id) : null,
    instructor
      ? catalog.createOrFindInstructor({ schoolId, name: instructor }).then((i) => i.id)
      : null,
  ]);
  scheduleSchoolPush();
  return { courseId, instructorId, termId, resolved: true, schoolId };
}

const NO_IDS: CatalogIds = {
  courseId: null,
  instructorId: null,
  termId: null,
  resolved: false,
  schoolId: null,
};
export const unresolvedIds = (): CatalogIds => ({ ...NO_IDS });

function commonFields(form: ClassEditorForm) {
  const instructor = form.instructor.trim();
  const location = form.location.trim();
  return {
    name: form.name.trim(),
    instructor: instructor === '' ? null : instructor,
    location: location === '' ? null : location,
    color: form.color,
    startsOn: form.startsOn,
    endsOn: form.endsOn,
    weeklySlots: form.slots,
    reminderMinutesBefore: form.reminderMinutesBefore,
  };
}

export function newClassInput(
  form: ClassEditorForm,
  ids: CatalogIds,
  activeSchool: ActiveSchool | null,
) {
  return {
    ...commonFields(form),
    courseId: ids.courseId,
    instructorId: ids.instructorId,
    termId: ids.termId,
    schoolId: activeSchool?.id ?? null,
  };
}

// An edit touches the catalog links only when the form named them, so a blank school field
// leaves the class's school, term, course and instructor as they were.
export function classEditPatch(form: ClassEditorForm, ids: CatalogIds) {
  return {
    ...commonFields(form),
    ...(ids.courseId !== null ? { courseId: ids.courseId } : {}),
    ...(ids.instructorId !== null ? { instructorId: ids.instructorId } : {}),
    ...(ids.termId !== null ? { termId: ids.termId } : {}),
    ...(ids.resolved ? { schoolId: ids.schoolId } : {}),
  };
}
