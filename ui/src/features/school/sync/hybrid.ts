import type { BackendHealth } from '../../../services/backendHealth';
import { withCloudFallback, withCloudMirror } from '../../../services/routing';
import type { LocalSchoolService } from '../api';
import type { CloudSchoolService } from './cloudApi';
import type {
  AlarmKind,
  ClassInput,
  ClassPatch,
  CourseInput,
  InstructorInput,
  RescheduleInput,
  SchoolInput,
  SchoolService,
  TermInput,
} from '../types';

type Health = Pick<BackendHealth, 'isHealthy' | 'mark'>;

// Reads from the backend first and fall back to the local service; writes persist locally and
// are then mirrored, a failed mirror only marking the backend unreachable. Creations are
// mirrored under the id the native side gave them.
export class HybridSchool implements SchoolService {
  constructor(
    private readonly local: LocalSchoolService,
    private readonly cloud: CloudSchoolService,
    private readonly health: Health,
  ) {}

  private read<T>(cloud: () => Promise<T>, local: () => Promise<T>, op: string) {
    return withCloudFallback(cloud, local, op, this.health);
  }

  private write<T>(local: () => Promise<T>, cloud: (result: T) => Promise<unknown>, op: string) {
    let result: T;
    return withCloudMirror(
      async () => (result = await local()),
      () => cloud(result),
      op,
      this.health,
    );
  }

  listClasses() {
    return this.read(
      () => this.cloud.listClasses(),
      () => this.local.listClasses(),
      'listClasses',
    );
  }

  // A class the backend does not know yet (created here, not pushed) is still found locally.
  async getClass(id: string) {
    const found = await this.read(
      () => this.cloud.getClass(id),
      () => this.local.getClass(id),
      'getClass',
    );
    return found ?? this.local.getClass(id);
  }

  createClass(input: ClassInput) {
    return this.write(
      () => this.local.createClass(input),
      (created) => this.cloud.createClass({ ...input, folderId: created.folderId }, created.id),
      'createClass',
    );
  }

  updateClass(id: string, patch: ClassPatch) {
    return this.write(
      () => this.local.updateClass(id, patch),
      () => this.cloud.updateClass(id, patch),
      'updateClass',
    );
  }

  deleteClass(id: string, options: { deleteFolder: boolean }) {
    return this.write(
      () => this.local.deleteClass(id, options),
      () => this.cloud.deleteClass(id, options),
      'deleteClass',
    );
  }

  listExceptions(classId: string) {
    return this.read(
      () => this.cloud.listExceptions(classId),
      () => this.local.listExceptions(classId),
      'listExceptions',
    );
  }

  cancelOccurrence(
    classId: string,
    originalDate: string,
    slotIndex: number,
    reason?: string | null,
  ) {
    return this.write(
      () => this.local.cancelOccurrence(classId, originalDate, slotIndex, reason),
      (made) => this.cloud.cancelOccurrence(classId, originalDate, slotIndex, reason, made.id),
      'cancelOccurrence',
    );
  }

  rescheduleOccurrence(input: RescheduleInput) {
    return this.write(
      () => this.local.rescheduleOccurrence(input),
      (made) => this.cloud.rescheduleOccurrence(input, made.id),
      'rescheduleOccurrence',
    );
  }

  removeException(id: string) {
    return this.write(
      () => this.local.removeException(id),
      () => this.cloud.removeException(id),
      'removeException',
    );
  }

  recordAlarmFired(classId: string, occurrenceDate: string, alarmKind: AlarmKind) {
    return this.write(
      () => this.local.recordAlarmFired(classId, occurrenceDate, alarmKind),
      () => this.cloud.recordAlarmFired(classId, occurrenceDate, alarmKind),
      'recordAlarmFired',
    );
  }

  // An alarm logged here but not pushed yet counts as fired, whatever the backend says.
  async hasAlarmFired(classId: string, occurrenceDate: string, alarmKind: AlarmKind) {
    const answer = await this.read(
      () => this.cloud.hasAlarmFired(classId, occurrenceDate, alarmKind),
      () => this.local.hasAlarmFired(classId, occurrenceDate, alarmKind),
      'hasAlarmFired',
    );
    return answer ? answer : this.local.hasAlarmFired(classId, occurrenceDate, alarmKind);
  }

  importScheduleFromImage(imageBytes: number[], mediaType: string, apiKey?: string | null) {
    return this.local.importScheduleFromImage(imageBytes, mediaType, apiKey);
  }

  listSchools(query?: string | null, limit?: number | null) {
    return this.read(
      () => this.cloud.listSchools(query, limit),
      () => this.local.listSchools(query, limit),
      'listSchools',
    );
  }

  createOrFindSchool(input: SchoolInput) {
    return this.write(
      () => this.local.createOrFindSchool(input),
      (made) => this.cloud.createOrFindSchool(input, made.id),
      'createOrFindSchool',
    );
  }

  listTerms(schoolId: string, query?: string | null, limit?: number | null) {
    return this.read(
      () => this.cloud.listTerms(schoolId, query, limit),
      () => this.local.listTerms(schoolId, query, limit),
      'listTerms',
    );
  }

  createOrFindTerm(input: TermInput) {
    return this.write(
      () => this.local.createOrFindTerm(input),
      (made) => this.cloud.createOrFindTerm(input, made.id),
      'createOrFindTerm',
    );
  }

  listCourses(schoolId: string, query?: string | null, limit?: number | null) {
    return this.read(
      () => this.cloud.listCourses(schoolId, query, limit),
      () => this.local.listCourses(schoolId, query, limit),
      'listCourses',
    );
  }

  createOrFindCourse(input: CourseInput) {
    return this.write(
      () => this.local.createOrFindCourse(input),
      (made) => this.cloud.createOrFindCourse(input, made.id),
      'createOrFindCourse',
    );
  }

  listInstructors(schoolId: string, query?: string | null, limit?: number | null) {
    return this.read(
      () => this.cloud.listInstructors(schoolId, query, limit),
      () => this.local.listInstructors(schoolId, query, limit),
      'listInstructors',
    );
  }

  createOrFindInstructor(input: InstructorInput) {
    return this.write(
      () => this.local.createOrFindInstructor(input),
      (made) => this.cloud.createOrFindInstructor(input, made.id),
      'createOrFindInstructor',
    );
  }
}
