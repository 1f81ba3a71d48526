import type { SchoolClass, SchoolClassException, WeeklySlot } from './types';

// A class as the services hand it out, with the fields a case does not care about filled in.
export function makeClass(overrides: Partial<SchoolClass> & { weeklySlots: WeeklySlot[] }) {
  const base: SchoolClass = {
    id: 'class-1',
    folderId: 'folder-1',
    name: 'Physics',
    instructor: null,
    location: null,
    color: null,
    startsOn: '2026-01-05',
    endsOn: '2026-06-30',
    weeklySlots: [],
    reminderMinutesBefore: 10,
    createdAt: '2026-01-01T00:00:00Z',
    updatedAt: '2026-01-01T00:00:00Z',
    courseId: null,
    instructorId: null,
    termId: null,
    schoolId: null,
  };
  return { ...base, ...overrides };
}

export function makeException(
  overrides: Partial<SchoolClassException> & Pick<SchoolClassException, 'kind' | 'originalDate'>,
): SchoolClassException {
  return {
    id: `classexc-${overrides.originalDate}`,
    classId: 'class-1',
    slotIndex: 0,
    newDate: null,
    newStart: null,
    newEnd: null,
    newLocation: null,
    reason: null,
    createdAt: '2026-01-01T00:00:00Z',
    ...overrides,
  };
}
