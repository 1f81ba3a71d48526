import { clearSchoolLocalData } from '../../session/api';
import { saveApiKeyOnly } from '../model-settings/api';
import { invoke as defaultInvoke, type Invoke } from '../../services/ipc';
import {
  buildPatch,
  classPayload,
  rows,
  toCatalogCourse,
  toCatalogInstructor,
  toCatalogSchool,
  toCatalogTerm,
  toSchoolClass,
  toSchoolClassException,
  type Row,
} from './sync/convert';
import type { SchoolService } from './types';

// School data through the native commands; a rejection is the command's error text, unchanged.
export class LocalSchoolService implements SchoolService {
  constructor(private readonly invoke: Invoke) {}

  async listClasses() {
    return rows(await this.invoke('api_school_list_classes')).map(toSchoolClass);
  }

  async getClass(classId: string) {
    const row = await this.invoke('api_school_get_class', { classId });
    return row ? toSchoolClass(row as Row) : null;
  }

  async createClass(input: Parameters<SchoolService['createClass']>[0]) {
    const row = await this.invoke('api_school_create_class', { payload: classPayload(input) });
    return toSchoolClass(row as Row);
  }

  async updateClass(classId: string, patch: Parameters<SchoolService['updateClass']>[1]) {
    const row = await this.invoke('api_school_update_class', { classId, patch: buildPatch(patch) });
    return toSchoolClass(row as Row);
  }

  deleteClass(classId: string, { deleteFolder }: { deleteFolder: boolean }) {
    return this.invoke('api_school_delete_class', { classId, deleteFolder });
  }

  async listExceptions(classId: string) {
    return rows(await this.invoke('api_school_list_exceptions', { classId })).map(
      toSchoolClassException,
    );
  }

  async cancelOccurrence(
    classId: string,
    originalDate: string,
    slotIndex: number,
    reason?: string | null,
  ) {
    const row = await this.invoke('api_school_cancel_occurrence', {
      classId,
      originalDate,
      slotIndex,
      reason: reason ?? null,
    });
    return toSchoolClassException(row as Row);
  }

  async rescheduleOccurrence(input: Parameters<SchoolService['rescheduleOccurrence']>[0]) {
    const row = await this.invoke('api_school_reschedule_occurrence', {
      payload: {
        classId: input.classId,
        originalDate: input.originalDate,
        slotIndex: input.slotIndex,
        newDate: input.newDate ?? null,
        newStart: input.newStart ?? null,
        newEnd: input.newEnd ?? null,
        newLocation: input.newLocation ?? null,
        reason: input.reason ?? null,
      },
    });
    return toSchoolClassException(row as Row);
  }

  removeException(exceptionId: string) {
    return this.invoke('api_school_remove_exception', { exceptionId });
  }

  async recordAlarmFired(classId: string, occurrenceDate: string, alarmKind: string) {
    await this.invoke('api_school_record_alarm_fired', { classId, occurrenceDate, alarmKind });
  }

  async hasAlarmFired(classId: string, occurrenceDate: string, alarmKind: string) {
    return (
      (await this.invoke('api_school_has_alarm_fired', { classId, occurrenceDate, alarmKind })) ===
      true
    );
  }

  importScheduleFromImage(imageBytes: number[], mediaType: string, apiKey?: string | null) {
    return this.invoke('api_school_import_schedule_from_image', {
      imageBytes,
      mediaType,
      apiKey: apiKey ?? null,
    });
  }

  async listSchools(query?: string | null, limit?: number | null) {
    return rows(
      await this.invoke('api_school_list_schools', { query: query ?? null, limit: limit ?? null }),
    ).map(toCatalogSchool);
  }

  async createOrFindSchool(input: Parameters<SchoolService['createOrFindSchool']>[0]) {
    const row = await this.invoke('api_school_create_or_find_school', {
      payload: {
        name: input.name,
        city: input.city ?? null,
        region: input.region ?? null,
        country: input.country ?? null,
        website: input.website ?? null,
      },
    });
    return toCatalogSchool(row as Row);
  }

  async listTerms(schoolId: string, query?: string | null, limit?: number | null) {
    return rows(
      await this.invoke('api_school_list_terms', {
        schoolId,
        query: query ?? null,
        limit: limit ?? null,
      }),
    ).map(toCatalogTerm);
  }

  async createOrFindTerm(input: Parameters<SchoolService['createOrFindTerm']>[0]) {
    const row = await this.invoke('api_school_create_or_find_term', {
      payload: {
        schoolId: input.schoolId,
        label: input.label,
        kind: input.kind,
        academicYear: input.academicYear ?? null,
        startsOn: input.startsOn ?? null,
        endsOn: input.endsOn ?? null,
      },
    });
    return toCatalogTerm(row as Row);
  }

  async listCourses(schoolId: string, query?: string | null, limit?: number | null) {
    return rows(
      await this.invoke('api_school_list_courses', {
        schoolId,
        query: query ?? null,
        limit: limit ?? null,
      }),
    ).map(toCatalogCourse);
  }

  async createOrFindCourse(input: Parameters<SchoolService['createOrFindCourse']>[0]) {
    const row = await this.invoke('api_school_create_or_find_course', {
      payload: {
        schoolId: input.schoolId,
        code: input.code ?? null,
        title: input.title ?? null,
        department: input.department ?? null,
      },
    });
    return toCatalogCourse(row as Row);
  }

  async listInstructors(schoolId: string, query?: string | null, limit?: number | null) {
    return rows(
      await this.invoke('api_school_list_instructors', {
        schoolId,
        query: query ?? null,
        limit: limit ?? null,
      }),
    ).map(toCatalogInstructor);
  }

  async createOrFindInstructor(input: Parameters<SchoolService['createOrFindInstructor']>[0]) {
    const row = await this.invoke('api_school_create_or_find_instructor', {
      payload: { schoolId: input.schoolId, name: input.name, email: input.email ?? null },
    });
    return toCatalogInstructor(row as Row);
  }
}

// Stores the key the timetable image reader uses.
export const saveGoogleApiKey = (key: string): Promise<void> => saveApiKeyOnly('google', key);

// The school records as the sync reads and writes them: rows as stored, pages as pulled.
export function createSchoolSyncCommands(invoke: Invoke = defaultInvoke) {
  type Catalog = { query: null; limit: number };
  const perSchool = (command: string) => (schoolId: unknown, catalog: Catalog) =>
    invoke(command, { schoolId, ...catalog });
  return {
    importPage: (data: unknown) => invoke('school_sync_import', { data }),
    clearLocalData: () => clearSchoolLocalData(invoke),
    listSchools: (catalog: Catalog) => invoke('api_school_list_schools', catalog),
    listTerms: perSchool('api_school_list_terms'),
    listCourses: perSchool('api_school_list_courses'),
    listInstructors: perSchool('api_school_list_instructors'),
    listClasses: () => invoke('api_school_list_classes_for_sync'),
    listExceptions: (classId: unknown) =>
      invoke('api_school_list_exceptions_for_sync', { classId }),
    listAlarms: () => invoke('api_school_list_alarms'),
    listFolders: () => invoke('api_school_list_folders_for_sync'),
  };
}
