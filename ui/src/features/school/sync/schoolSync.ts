import type { RequestOptions } from '../../../services/cloudClient';
import type { Invoke } from '../../../services/ipc';
import { createSchoolSyncCommands } from '../api';

export const SCHOOL_SYNC_STORE = 'cloud-sync.json';
export const PULL_CURSOR_KEY = 'lastSchoolPullAt';
export const PUSH_CURSOR_KEY = 'lastSchoolPushAt';
export const SCHOOL_SYNC_EPOCH = '2000-01-01T00:00:00Z';
export const SCHOOL_PULL_MAX_PAGES = 50;
export const SCHOOL_PUSH_DEBOUNCE_MS = 2000;

// Rows per list per chunk, in the order the push body carries the lists.
export const SCHOOL_PUSH_CHUNK_LIMITS = {
  schools: 500,
  terms: 500,
  courses: 500,
  instructors: 500,
  classes: 500,
  class_exceptions: 500,
  class_alarm_log: 2000,
  folders: 500,
} as const;

export type ListName = keyof typeof SCHOOL_PUSH_CHUNK_LIMITS;
const LISTS = Object.keys(SCHOOL_PUSH_CHUNK_LIMITS) as ListName[];

type Row = Record<string, unknown>;
export type SchoolRows = Record<ListName, Row[]>;

export interface SyncStore {
  get(key: string): Promise<unknown>;
  set(key: string, value: unknown): Promise<void>;
  delete(key: string): Promise<boolean>;
  save(): Promise<void>;
}

export interface SchoolSyncDeps {
  isSignedIn: () => boolean;
  request: (path: string, options?: RequestOptions) => Promise<unknown>;
  invoke: Invoke;
  openStore: () => Promise<SyncStore>;
  now: () => Date;
  setTimer: (fn: () => void, ms: number) => unknown;
  clearTimer: (handle: unknown) => void;
  log: Pick<Console, 'log' | 'warn' | 'error'>;
}

const text = (value: unknown): string | undefined =>
  typeof value === 'string' && value !== '' ? value : undefined;

// When a local row last changed, as the push compares it with its cursor.
export function rowChangeTime(list: ListName, row: Row): string | undefined {
  if (list === 'classes') return text(row.updated_at);
  if (list === 'class_alarm_log') return text(row.fired_at);
  return text(row.updated_at) ?? text(row.created_at);
}

// Compares instants, so "…+00:00" and "…Z" forms and fraction lengths order correctly; text
// only when one of the two does not parse.
export function isNewerThan(changeTime: string | undefined, cursor: string): boolean {
  if (changeTime === undefined) return false;
  const change = Date.parse(changeTime);
  const since = Date.parse(cursor);
  if (Number.isNaN(change) || Number.isNaN(since)) return changeTime > cursor;
  return change > since;
}

// The newest change time among a pulled page's rows, compared as text; none when no row has one.
export function latestPageTimestamp(page: Row): string | undefined {
  let latest: string | undefined;
  for (const list of LISTS) {
    const key = list === 'class_alarm_log' ? 'fired_at' : 'updated_at';
    for (const row of listOf(page, list)) {
      const value = text(row[key]);
      if (value !== undefined && (latest === undefined || value > latest)) latest = value;
    }
  }
  return latest;
}

function listOf(page: Row, list: ListName): Row[] {
  const value = page[list];
  return Array.isArray(value) ? (value as Row[]) : [];
}

// Splits the pending lists into chunks; each chunk takes the next rows of every list at once.
export function pushChunks(pending: SchoolRows): SchoolRows[] {
  const chunks: SchoolRows[] = [];
  for (let round = 0; ; round++) {
    let any = false;
    const chunk = {} as SchoolRows;
    for (const list of LISTS) {
      const limit = SCHOOL_PUSH_CHUNK_LIMITS[list];
      chunk[list] = pending[list].slice(round * limit, (round + 1) * limit);
      any ||= chunk[list].length > 0;
    }
    if (!any) return chunks;
    chunks.push(chunk);
  }
}

function folderForPush(row: Row): Row {
  return {
    id: row.id,
    name: row.name,
    tag: row.tag,
    position: row.position,
    color: text(row.color) ?? 'amber',
    created_at: row.created_at,
    updated_at: row.updated_at,
    deleted_at: row.deleted_at ?? null,
  };
}

const asRows = (value: unknown): Row[] => (Array.isArray(value) ? (value as Row[]) : []);

// Keeps a signed-in user's school data in step with the backend: paged pulls into the native
// import, pushes of the rows changed since the last push, and the cursors of both.
// The push cursor is this device's clock at the start of the gather, so an edit made while a
// push runs, or on a device whose clock differs from the backend's, still goes out next time.
// Lifetime: one per page. Thread-safety: the page's event loop; pulls and pushes single-flight.
export class SchoolSync {
  private timer: unknown = null;
  private pulling: Promise<void> | null = null;
  private initialPush: Promise<void> | null = null;
  private pushing: Promise<void> | null = null;
  private queuedPush: Promise<void> | null = null;

  constructor(private readonly deps: SchoolSyncDeps) {}

  runSchoolPull(): Promise<void> {
    this.pulling ??= this.pullSchoolDataFromCloud().finally(() => {
      this.pulling = null;
    });
    return this.pulling;
  }

  runInitialSchoolPush(): Promise<void> {
    this.initialPush ??= this.pushAllSchoolDataToCloud().finally(() => {
      this.initialPush = null;
    });
    return this.initialPush;
  }

  scheduleSchoolPush(): void {
    this.cancelScheduledSchoolPush();
    this.timer = this.deps.setTimer(() => {
      this.timer = null;
      void this.pushSchoolDataToCloud();
    }, SCHOOL_PUSH_DEBOUNCE_MS);
  }

  cancelScheduledSchoolPush(): void {
    if (this.timer === null) return;
    this.deps.clearTimer(this.timer);
    this.timer = null;
  }

  async pullSchoolDataFromCloud(): Promise<void> {
    const { deps } = this;
    if (!deps.isSignedIn()) return;
    try {
      const store = await deps.openStore();
      let since = text(await store.get(PULL_CURSOR_KEY)) ?? SCHOOL_SYNC_EPOCH;
      let items = 0;
      let pages = 0;
      let cursor: string | undefined;
      while (pages < SCHOOL_PULL_MAX_PAGES) {
        pages++;
        let page: Row | undefined;
        try {
          page = (await deps.request('/sync/school/pull', { method: 'POST', body: { since } })) as
            Row | undefined;
        } catch (error) {
          deps.log.warn('[SchoolSync] Pull failed:', error);
          return;
        }
        if (page === undefined || page === null) return;
        await createSchoolSyncCommands(deps.invoke).importPage(page);
        for (const list of LISTS) items += listOf(page, list).length;
        if (page.has_more !== true) {
          cursor = text(page.server_time) ?? deps.now().toISOString();
          break;
        }
        const latest = latestPageTimestamp(page);
        if (latest === undefined || !(latest > since)) {
          deps.log.warn('[SchoolSync] has_more=true but cursor cannot advance; aborting pull loop');
          return;
        }
        since = latest;
      }
      if (cursor === undefined) {
        deps.log.warn(
          `[SchoolSync] Pull hit max iterations (${SCHOOL_PULL_MAX_PAGES}); cursor not advanced`,
        );
        return;
      }
      await store.set(PULL_CURSOR_KEY, cursor);
      await store.save();
      if (items > 0) {
        deps.log.log(`[SchoolSync] Pulled ${items} items from cloud (${pages} page(s))`);
      }
    } catch (error) {
      deps.log.warn('[SchoolSync] pullSchoolDataFromCloud failed:', error);
    }
  }

  // One push at a time: a push asked for while one runs starts once after it, whatever the
  // number of requests.
  pushSchoolDataToCloud(): Promise<void> {
    if (this.pushing) {
      this.queuedPush ??= this.pushing.then(() => {
        this.queuedPush = null;
        return this.pushSchoolDataToCloud();
      });
      return this.queuedPush;
    }
    this.pushing = this.pushOnce().finally(() => {
      this.pushing = null;
    });
    return this.pushing;
  }

  async pushAllSchoolDataToCloud(): Promise<void> {
    try {
      const store = await this.deps.openStore();
      if (text(await store.get(PUSH_CURSOR_KEY)) !== undefined) return;
      await this.pushSchoolDataToCloud();
    } catch (error) {
      this.deps.log.warn('[SchoolSync] pushAllSchoolDataToCloud failed:', error);
    }
  }

  async resetSchoolSyncCursors(): Promise<void> {
    try {
      const store = await this.deps.openStore();
      await store.delete(PULL_CURSOR_KEY);
      await store.delete(PUSH_CURSOR_KEY);
      await store.save();
    } catch (error) {
      this.deps.log.warn('[SchoolSync] resetSchoolSyncCursors failed:', error);
    }
  }

  async clearSchoolLocalDb(): Promise<void> {
    try {
      await createSchoolSyncCommands(this.deps.invoke).clearLocalData();
    } catch (error) {
      this.deps.log.warn('[SchoolSync] clearSchoolLocalDb failed:', error);
    }
  }

  private async gather(): Promise<SchoolRows> {
    const school = createSchoolSyncCommands(this.deps.invoke);
    const catalog = { query: null, limit: 10000 };
    const schools = asRows(await school.listSchools(catalog));
    const perSchool = async (list: typeof school.listTerms) =>
      (await Promise.all(schools.map(async (row) => asRows(await list(row.id, catalog))))).flat();
    const terms = await perSchool(school.listTerms);
    const courses = await perSchool(school.listCourses);
    const instructors = await perSchool(school.listInstructors);
    const classes = asRows(await school.listClasses());
    const classExceptions = (
      await Promise.all(classes.map(async (row) => asRows(await school.listExceptions(row.id))))
    ).flat();
    const alarms = asRows(await school.listAlarms());
    const classFolders = new Set(classes.map((row) => row.folder_id));
    const folders = asRows(await school.listFolders())
      .filter((row) => classFolders.has(row.id) || text(row.deleted_at) !== undefined)
      .map(folderForPush);
    return {
      schools,
      terms,
      courses,
      instructors,
      classes,
      class_exceptions: classExceptions,
      class_alarm_log: alarms,
      folders,
    };
  }

  private async pushOnce(): Promise<void> {
    const { deps } = this;
    if (!deps.isSignedIn()) return;
    try {
      const store = await deps.openStore();
      const since = text(await store.get(PUSH_CURSOR_KEY)) ?? SCHOOL_SYNC_EPOCH;
      const startedAt = deps.now().toISOString();
      const all = await this.gather();
      const pending = {} as SchoolRows;
      let total = 0;
      for (const list of LISTS) {
        pending[list] =
          list === 'folders'
            ? all.folders
            : all[list].filter((row) => isNewerThan(rowChangeTime(list, row), since));
        total += pending[list].length;
      }
      if (total === 0) return;
      let accepted = 0;
      let chunks = 0;
      for (const chunk of pushChunks(pending)) {
        let answer: Row | undefined;
        try {
          answer = (await deps.request('/sync/school/push', { method: 'POST', body: chunk })) as
            Row | undefined;
        } catch (error) {
          deps.log.error('[SchoolSync] Push chunk failed:', error);
          return;
        }
        if (answer === undefined || answer === null) return;
        accepted += typeof answer.accepted === 'number' ? answer.accepted : 0;
        chunks++;
      }
      await store.set(PUSH_CURSOR_KEY, startedAt);
      await store.save();
      deps.log.log(
        `[SchoolSync] Pushed ${total} items in ${chunks} chunk(s) (accepted=${accepted})`,
      );
    } catch (error) {
      deps.log.warn('[SchoolSync] pushSchoolDataToCloud failed:', error);
    }
  }
}
