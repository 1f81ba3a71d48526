// The school objects the screens see: camelCase, converted from the snake_case rows of the
// native side and the backend (see convert.ts).

export interface WeeklySlot {
  // 0 = Sunday … 6 = Saturday.
  weekday: number;
  // "HH:MM" on the local clock.
  start: string;
  end: string;
}

export interface SchoolClass {
  id: string;
  folderId: string;
  name: string;
  instructor: string | null;
  location: string | null;
  color: string | null;
  startsOn: string;
  endsOn: string;
  weeklySlots: WeeklySlot[];
  reminderMinutesBefore: number;
  createdAt: string;
  updatedAt: string;
  courseId: string | null;
  instructorId: string | null;
  termId: string | null;
  schoolId: string | null;
}

export type ExceptionKind = 'cancel' | 'reschedule';

export interface SchoolClassException {
  id: string;
  classId: string;
  originalDate: string;
  slotIndex: number;
  kind: ExceptionKind;
  newDate: string | null;
  newStart: string | null;
  newEnd: string | null;
  newLocation: string | null;
  reason: string | null;
  createdAt: string;
}

export interface CatalogSchool {
  id: string;
  name: string;
  normalizedName: string;
  city: string | null;
  region: string | null;
  country: string | null;
  website: string | null;
  createdAt: string;
  updatedAt: string;
}

export interface CatalogTerm {
  id: string;
  schoolId: string;
  label: string;
  kind: string;
  academicYear: string | null;
  startsOn: string | null;
  endsOn: string | null;
  createdAt: string;
}

export interface CatalogCourse {
  id: string;
  schoolId: string;
  code: string | null;
  title: string | null;
  normalizedCode: string | null;
  normalizedTitle: string | null;
  department: string | null;
  createdAt: string;
}

export interface CatalogInstructor {
  id: string;
  schoolId: string;
  name: string;
  normalizedName: string;
  email: string | null;
  createdAt: string;
}

export interface ClassInput {
  name: string;
  instructor?: string | null;
  location?: string | null;
  color?: string | null;
  startsOn: string;
  endsOn: string;
  weeklySlots: WeeklySlot[];
  reminderMinutesBefore: number;
  folderId?: string | null;
  courseId?: string | null;
  instructorId?: string | null;
  termId?: string | null;
  schoolId?: string | null;
}

// Only the keys present are sent; a key present with null clears the field.
export type ClassPatch = Partial<Omit<ClassInput, 'folderId' | 'weeklySlots'>> & {
  weeklySlots?: WeeklySlot[] | null;
};

export interface RescheduleInput {
  classId: string;
  originalDate: string;
  slotIndex: number;
  newDate?: string | null;
  newStart?: string | null;
  newEnd?: string | null;
  newLocation?: string | null;
  reason?: string | null;
}

export interface SchoolInput {
  name: string;
  city?: string | null;
  region?: string | null;
  country?: string | null;
  website?: string | null;
}

export interface TermInput {
  schoolId: string;
  label: string;
  kind: string;
  academicYear?: string | null;
  startsOn?: string | null;
  endsOn?: string | null;
}

export interface CourseInput {
  schoolId: string;
  code?: string | null;
  title?: string | null;
  department?: string | null;
}

export interface InstructorInput {
  schoolId: string;
  name: string;
  email?: string | null;
}

export type AlarmKind = 'reminder' | 'start';

// The operations every school service offers; the three twins differ only in where they go.
export interface SchoolService {
  listClasses(): Promise<SchoolClass[]>;
  getClass(id: string): Promise<SchoolClass | null>;
  createClass(input: ClassInput): Promise<SchoolClass>;
  updateClass(id: string, patch: ClassPatch): Promise<SchoolClass>;
  deleteClass(id: string, options: { deleteFolder: boolean }): Promise<unknown>;
  listExceptions(classId: string): Promise<SchoolClassException[]>;
  cancelOccurrence(
    classId: string,
    originalDate: string,
    slotIndex: number,
    reason?: string | null,
  ): Promise<SchoolClassException>;
  rescheduleOccurrence(input: RescheduleInput): Promise<SchoolClassException>;
  removeException(id: string): Promise<unknown>;
  recordAlarmFired(classId: string, occurrenceDate: string, alarmKind: AlarmKind): Promise<void>;
  hasAlarmFired(classId: string, occurrenceDate: string, alarmKind: AlarmKind): Promise<unknown>;
  importScheduleFromImage(
    imageBytes: number[],
    mediaType: string,
    apiKey?: string | null,
  ): Promise<unknown>;
  listSchools(query?: string | null, limit?: number | null): Promise<CatalogSchool[]>;
  createOrFindSchool(input: SchoolInput): Promise<CatalogSchool>;
  listTerms(schoolId: string, query?: string | null, limit?: number | null): Promise<CatalogTerm[]>;
  createOrFindTerm(input: TermInput): Promise<CatalogTerm>;
  listCourses(
    schoolId: string,
    query?: string | null,
    limit?: number | null,
  ): Promise<CatalogCourse[]>;
  createOrFindCourse(input: CourseInput): Promise<CatalogCourse>;
  listInstructors(
    schoolId: string,
    query?: string | null,
    limit?: number | null,
  ): Promise<CatalogInstructor[]>;
  createOrFindInstructor(input: InstructorInput): Promise<CatalogInstructor>;
}
