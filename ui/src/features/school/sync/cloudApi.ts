import { CloudApiError } from '../../../services/cloudApiError';
import type { RequestOptions } from '../../../services/cloudClient';
import {
  buildPatch,
  cloudClassBody,
  rows,
  toCatalogCourse,
  toCatalogInstructor,
  toCatalogSchool,
  toCatalogTerm,
  toSchoolClass,
  toSchoolClassException,
  type Row,
} from './convert';
import type {
  ClassInput,
  ClassPatch,
  CourseInput,
  InstructorInput,
  RescheduleInput,
  SchoolInput,
  SchoolService,
  TermInput,
} from '../types';

export type Request = (path: string, options?: RequestOptions) => Promise<unknown>;

const enc = encodeURIComponent;

export const isNotFound = (error: unknown): boolean =>
  error instanceof CloudApiError && error.status === 404;

// An id given to a creation is the row's local id, so the backend keeps the row under the id the
// device knows (a later push then updates it instead of adding a copy).
const withId = (body: Row, id?: string): Row => (id ? { id, ...body } : body);

// School data on the backend's REST paths. The timetable import always runs natively.
export class CloudSchoolService implements SchoolService {
  constructor(
    private readonly request: Request,
    private readonly local: Pick<SchoolService, 'importScheduleFromImage'>,
  ) {}

  async listClasses() {
    return rows(await this.request('/school/classes')).map(toSchoolClass);
  }

  async getClass(id: string) {
    try {
      return toSchoolClass((await this.request(`/school/classes/${enc(id)}`)) as Row);
    } catch (error) {
      if (isNotFound(error)) return null;
      throw error;
    }
  }

  async createClass(input: ClassInput, id?: string) {
    const body = withId(cloudClassBody(input), id);
    return toSchoolClass((await this.request('/school/classes', { method: 'POST', body })) as Row);
  }

  async updateClass(id: string, patch: ClassPatch) {
    const row = await this.request(`/school/classes/${enc(id)}`, {
      method: 'PUT',
      body: buildPatch(patch, true),
    });
    return toSchoolClass(row as Row);
  }

  deleteClass(id: string, { deleteFolder }: { deleteFolder: boolean }) {
    return this.request(`/school/classes/${enc(id)}`, {
      method: 'DELETE',
      params: { delete_folder: deleteFolder ? 'true' : 'false' },
    });
  }

  async listExceptions(classId: string) {
    return rows(await this.request(`/school/classes/${enc(classId)}/exceptions`)).map(
      toSchoolClassException,
    );
  }

  async cancelOccurrence(
    classId: string,
    originalDate: string,
    slotIndex: number,
    reason?: string | null,
    id?: string,
  ) {
    const row = await this.request(`/school/classes/${enc(classId)}/exceptions/cancel`, {
      method: 'POST',
      body: withId(
        { original_date: originalDate, slot_index: slotIndex, reason: reason ?? null },
        id,
      ),
    });
    return toSchoolClassException(row as Row);
  }

  async rescheduleOccurrence(input: RescheduleInput, id?: string) {
    const body = {
      class_id: input.classId,
      original_date: input.originalDate,
      slot_index: input.slotIndex,
      new_date: input.newDate ?? null,
      new_start: input.newStart ?? null,
      new_end: input.newEnd ?? null,
      new_location: input.newLocation ?? null,
      reason: input.reason ?? null,
    };
    const row = await this.request('/school/exceptions/reschedule', {
      method: 'POST',
      body: withId(body, id),
    });
    return toSchoolClassException(row as Row);
  }

  removeException(id: string) {
    return this.request(`/school/exceptions/${enc(id)}`, { method: 'DELETE' });
  }

  async recordAlarmFired(classId: string, occurrenceDate: string, alarmKind: string) {
    await this.request(`/school/classes/${enc(classId)}/alarms`, {
      method: 'POST',
      body: { occurrence_date: occurrenceDate, alarm_kind: alarmKind },
    });
  }

  hasAlarmFired(classId: string, occurrenceDate: string, alarmKind: string) {
    return this.request(`/school/classes/${enc(classId)}/alarms`, {
      params: { occurrence_date: occurrenceDate, alarm_kind: alarmKind },
    });
  }

  importScheduleFromImage(imageBytes: number[], mediaType: string, apiKey?: string | null) {
    return this.local.importScheduleFromImage(imageBytes, mediaType, apiKey);
  }

  async listSchools(query?: string | null, limit?: number | null) {
    return rows(
      await this.request('/school/catalog/schools', { params: catalogParams(query, limit) }),
    ).map(toCatalogSchool);
  }

  async createOrFindSchool(input: SchoolInput, id?: string) {
    const body = {
      name: input.name,
      city: input.city ?? null,
      region: input.region ?? null,
      country: input.country ?? null,
      website: input.website ?? null,
    };
    const row = await this.request('/school/catalog/schools', {
      method: 'POST',
      body: withId(body, id),
    });
    return toCatalogSchool(row as Row);
  }

  async listTerms(schoolId: string, query?: string | null, limit?: number | null) {
    return rows(
      await this.request(`/school/catalog/schools/${enc(schoolId)}/terms`, {
        params: catalogParams(query, limit),
      }),
    ).map(toCatalogTerm);
  }

  async createOrFindTerm(input: TermInput, id?: string) {
    const body = {
      school_id: input.schoolId,
      label: input.label,
      kind: input.kind,
      academic_year: input.academicYear ?? null,
      starts_on: input.startsOn ?? null,
      ends_on: input.endsOn ?? null,
    };
    const row = await this.request('/school/catalog/terms', {
      method: 'POST',
      body: withId(body, id),
    });
    return toCatalogTerm(row as Row);
  }

  async listCourses(schoolId: string, query?: string | null, limit?: number | null) {
    return rows(
      await this.request(`/school/catalog/schools/${enc(schoolId)}/courses`, {
        params: catalogParams(query, limit),
      }),
    ).map(toCatalogCourse);
  }

  async createOrFindCourse(input: CourseInput, id?: string) {
    const body = {
      school_id: input.schoolId,
      code: input.code ?? null,
      title: input.title ?? null,
      department: input.department ?? null,
    };
    const row = await this.request('/school/catalog/courses', {
      method: 'POST',
      body: withId(body, id),
    });
    return toCatalogCourse(row as Row);
  }

  async listInstructors(schoolId: string, query?: string | null, limit?: number | null) {
    return rows(
      await this.request(`/school/catalog/schools/${enc(schoolId)}/instructors`, {
        params: catalogParams(query, limit),
      }),
    ).map(toCatalogInstructor);
  }

  async createOrFindInstructor(input: InstructorInput, id?: string) {
    const body = { school_id: input.schoolId, name: input.name, email: input.email ?? null };
    const row = await this.request('/school/catalog/instructors', {
      method: 'POST',
      body: withId(body, id),
    });
    return toCatalogInstructor(row as Row);
  }
}

// An absent query or limit stays out of the URL.
function catalogParams(query?: string | null, limit?: number | null) {
  return { query: query ?? undefined, limit: limit ?? undefined };
}
