import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { RequestOptions } from '../../../services/cloudClient';
import { SchoolSync, type SyncStore } from './schoolSync';

type Row = Record<string, unknown>;

function memoryStore(initial: Record<string, unknown> = {}) {
  const saved = new Map(Object.entries(initial));
  const pending = new Map(saved);
  const store: SyncStore = {
    get: async (key) => pending.get(key),
    set: async (key, value) => void pending.set(key, value),
    delete: async (key) => pending.delete(key),
    save: async () => {
      saved.clear();
      for (const [k, v] of pending) saved.set(k, v);
    },
  };
  return { store, saved };
}

interface Local {
  classes: Row[];
  exceptions: Row[];
  folders: Row[];
  alarms: Row[];
}

function setUp(options: {
  signedIn?: boolean;
  local?: Partial<Local>;
  answer?: (path: string, body: Row, index: number) => unknown;
  cursors?: Record<string, unknown>;
  now?: () => Date;
}) {
  const local: Local = { classes: [], exceptions: [], folders: [], alarms: [], ...options.local };
  const requests: Array<{ path: string; body: Row }> = [];
  const request = vi.fn(async (path: string, opts: RequestOptions = {}) => {
    requests.push({ path, body: opts.body as Row });
    return options.answer?.(path, opts.body as Row, requests.length - 1);
  });
  const imported: Row[] = [];
  const invoke = vi.fn(async (command: string, args?: Row) => {
    switch (command) {
      case 'school_sync_import':
        imported.push(args!.data as Row);
        return null;
      case 'api_school_list_classes_for_sync':
        return local.classes;
      case 'api_school_list_exceptions_for_sync':
        return local.exceptions.filter((e) => e.class_id === args!.classId);
      case 'api_school_list_folders_for_sync':
        return local.folders;
      case 'api_school_list_alarms':
        return local.alarms;
      default:
        return [];
    }
  });
  const { store, saved } = memoryStore(options.cursors);
  const log = { log: vi.fn(), warn: vi.fn(), error: vi.fn() };
  const sync = new SchoolSync({
    isSignedIn: () => options.signedIn ?? true,
    request,
    invoke,
    openStore: async () => store,
    now: options.now ?? (() => new Date()),
    setTimer: (fn, ms) => setTimeout(fn, ms),
    clearTimer: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
    log,
  });
  return { sync, requests, imported, saved, log, local, invoke };
}

const page = (extra: Row) => ({ schools: [], classes: [], ...extra });

describe('school pull', () => {
  it('sends nothing while signed out', async () => {
    const { sync, requests, saved } = setUp({ signedIn: false });
    await sync.pullSchoolDataFromCloud();
    await sync.pushSchoolDataToCloud();
    expect(requests).toEqual([]);
    expect(saved.size).toBe(0);
  });

  it('pages from the epoch, imports each page and keeps the last server time', async () => {
    const pages = [
      page({ has_more: true, classes: [{ id: 'class-1', updated_at: '2026-03-01T10:00:00Z' }] }),
      page({ has_more: false, server_time: '2026-03-02T00:00:00Z', schools: [{ id: 's' }] }),
    ];
    const { sync, requests, imported, saved, log } = setUp({ answer: (_p, _b, i) => pages[i] });
    await sync.runSchoolPull();
    expect(requests.map((r) => r.body)).toEqual([
      { since: '2000-01-01T00:00:00Z' },
      { since: '2026-03-01T10:00:00Z' },
    ]);
    expect(imported).toEqual(pages);
    expect(saved.get('lastSchoolPullAt')).toBe('2026-03-02T00:00:00Z');
    expect(log.log).toHaveBeenCalledWith('[SchoolSync] Pulled 2 items from cloud (2 page(s))');
  });

  it('a last page without server time takes the device time', async () => {
    const { sync, saved } = setUp({
      answer: () => page({}),
      now: () => new Date('2026-03-02T08:00:00.123Z'),
    });
    await sync.pullSchoolDataFromCloud();
    expect(saved.get('lastSchoolPullAt')).toBe('2026-03-02T08:00:00.123Z');
  });

  it.each([
    [
      'has_more without progress',
      () => page({ has_more: true, classes: [{ updated_at: '1999-01-01T00:00:00Z' }] }),
      1,
      '[SchoolSync] has_more=true but cursor cannot advance; aborting pull loop',
    ],
    [
      'fifty pages that all say has_more',
      (_p: string, _b: Row, i: number) =>
        page({
          has_more: true,
          classes: [{ updated_at: `2026-01-01T00:00:${String(i).padStart(2, '0')}Z` }],
        }),
      50,
      '[SchoolSync] Pull hit max iterations (50); cursor not advanced',
    ],
  ])('%s leaves the cursor, the imported pages stay', async (_name, answer, count, warning) => {
    const { sync, requests, imported, saved, log } = setUp({
      answer,
      cursors: { lastSchoolPullAt: '2020-01-01T00:00:00Z' },
    });
    await sync.pullSchoolDataFromCloud();
    expect(requests).toHaveLength(count);
    expect(imported).toHaveLength(count);
    expect(saved.get('lastSchoolPullAt')).toBe('2020-01-01T00:00:00Z');
    expect(log.warn).toHaveBeenCalledWith(warning);
  });

  it('a failed import stops the pull without a cursor', async () => {
    const { sync, saved, invoke, log } = setUp({ answer: () => page({}) });
    invoke.mockRejectedValueOnce('error returned from database: (code: 787) FOREIGN KEY');
    await sync.pullSchoolDataFromCloud();
    expect(saved.has('lastSchoolPullAt')).toBe(false);
    expect(log.warn.mock.calls[0]![0]).toBe('[SchoolSync] pullSchoolDataFromCloud failed:');
  });
});

const exception = (i: number) => ({
  id: `classexc-${i}`,
  class_id: 'class-1',
  created_at: '2026-03-01T10:00:00+00:00',
  updated_at: null,
});

describe('school push', () => {
  it('chunks 1,200 exceptions and 10 kept folders as 500+10, 500, 200', async () => {
    const folders = Array.from({ length: 10 }, (_, i) => ({
      id: `folder-${i}`,
      name: `F${i}`,
      tag: `f${i}`,
      position: i,
      color: i === 0 ? '' : 'blue',
      created_at: 'c',
      updated_at: 'u',
      deleted_at: i > 0 ? '2026-03-01T00:00:00Z' : undefined,
    }));
    folders.push({ ...folders[0]!, id: 'folder-library', deleted_at: undefined });
    const { sync, requests, saved, log } = setUp({
      local: {
        classes: [{ id: 'class-1', folder_id: 'folder-0', updated_at: '2026-03-01T10:00:00Z' }],
        exceptions: Array.from({ length: 1200 }, (_, i) => exception(i)),
        folders,
      },
      answer: (_p, _b, i) => (i === 2 ? { accepted: 10 } : { server_time: 'x', accepted: 500 }),
      now: () => new Date('2026-03-02T09:00:00Z'),
    });
    await sync.pushSchoolDataToCloud();
    expect(
      requests.map((r) => [
        (r.body.class_exceptions as Row[]).length,
        (r.body.folders as Row[]).length,
        (r.body.classes as Row[]).length,
      ]),
    ).toEqual([
      [500, 10, 1],
      [500, 0, 0],
      [200, 0, 0],
    ]);
    expect(Object.keys(requests[0]!.body)).toEqual([
      'schools',
      'terms',
      'courses',
      'instructors',
      'classes',
      'class_exceptions',
      'class_alarm_log',
      'folders',
    ]);
    expect((requests[0]!.body.folders as Row[])[0]).toEqual({
      id: 'folder-0',
      name: 'F0',
      tag: 'f0',
      position: 0,
      color: 'amber',
      created_at: 'c',
      updated_at: 'u',
      deleted_at: null,
    });
    expect(saved.get('lastSchoolPushAt')).toBe('2026-03-02T09:00:00.000Z');
    expect(log.log).toHaveBeenCalledWith(
      '[SchoolSync] Pushed 1211 items in 3 chunk(s) (accepted=1010)',
    );
  });

  it('a failing second chunk keeps the cursor and the next push sends everything again', async () => {
    let fail = true;
    const { sync, requests, saved } = setUp({
      local: {
        classes: [{ id: 'class-1', folder_id: 'f', updated_at: '2025-01-01T00:00:00Z' }],
        exceptions: Array.from({ length: 1200 }, (_, i) => exception(i)),
      },
      answer: (_p, _b, i) => {
        if (i === 1 && fail) throw new Error('503');
        return { server_time: 'x' };
      },
      cursors: { lastSchoolPushAt: '2026-01-01T00:00:00Z' },
    });
    await sync.pushSchoolDataToCloud();
    expect(saved.get('lastSchoolPushAt')).toBe('2026-01-01T00:00:00Z');
    fail = false;
    requests.length = 0;
    await sync.pushSchoolDataToCloud();
    expect(requests.map((r) => (r.body.class_exceptions as Row[]).length)).toEqual([500, 500, 200]);
  });

  it('pushes edits made on a device whose clock runs behind the backend', async () => {
    // The backend's clock would say 2026-03-02T12:00Z; this device is an hour behind.
    let now = new Date('2026-03-02T11:00:00Z');
    const { sync, requests, local } = setUp({
      answer: () => ({ server_time: '2026-03-02T12:00:00Z', accepted: 1 }),
      now: () => now,
    });
    local.classes = [{ id: 'class-1', folder_id: 'f', updated_at: '2026-03-02T10:59:00+00:00' }];
    await sync.pushSchoolDataToCloud();
    now = new Date('2026-03-02T11:10:00Z');
    local.classes = [{ id: 'class-1', folder_id: 'f', updated_at: '2026-03-02T11:05:00.5+00:00' }];
    await sync.pushSchoolDataToCloud();
    expect(requests.map((r) => (r.body.classes as Row[]).length)).toEqual([1, 1]);
    await sync.pushSchoolDataToCloud();
    expect(requests).toHaveLength(2);
  });

  it('sends nothing with nothing pending, and the first full push only without a cursor', async () => {
    const { sync, requests } = setUp({
      local: { alarms: [{ id: 'classalarm-1', fired_at: '2026-01-01T00:00:00Z' }] },
      cursors: { lastSchoolPushAt: '2026-02-01T00:00:00Z' },
      answer: () => ({ server_time: 'x' }),
    });
    await sync.pushSchoolDataToCloud();
    await sync.runInitialSchoolPush();
    expect(requests).toEqual([]);
  });
});

describe('push scheduling', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  const pending = () => ({
    local: { classes: [{ id: 'class-1', folder_id: 'f', updated_at: '2026-03-02T10:00:00Z' }] },
    answer: () => ({ server_time: 'x' }),
    now: () => new Date('2026-01-01T00:00:00Z'),
  });

  it('three edits within a second give one push two seconds after the last', async () => {
    const { sync, requests } = setUp(pending());
    sync.scheduleSchoolPush();
    await vi.advanceTimersByTimeAsync(500);
    sync.scheduleSchoolPush();
    await vi.advanceTimersByTimeAsync(500);
    sync.scheduleSchoolPush();
    await vi.advanceTimersByTimeAsync(1999);
    expect(requests).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(requests).toHaveLength(1);
    sync.scheduleSchoolPush();
    sync.cancelScheduledSchoolPush();
    await vi.advanceTimersByTimeAsync(5000);
    expect(requests).toHaveLength(1);
  });

  describe('push concurrency', () => {
    it('a push asked for during a push runs once after it', async () => {
      let release: () => void = () => {};
      const setup = setUp({
        local: { classes: [{ id: 'class-1', folder_id: 'f', updated_at: '2026-03-02T10:00:00Z' }] },
        answer: () => ({ server_time: 'x' }),
        now: () => new Date('2026-01-01T00:00:00Z'),
      });
      setup.invoke.mockImplementationOnce(
        () => new Promise((resolve) => (release = () => resolve([]))),
      );
      const first = setup.sync.pushSchoolDataToCloud();
      const second = setup.sync.pushSchoolDataToCloud();
      const third = setup.sync.pushSchoolDataToCloud();
      expect(second).toBe(third);
      await vi.waitFor(() => expect(setup.invoke).toHaveBeenCalledTimes(1));
      release();
      await Promise.all([first, second]);
      // Both runs found the class newer than their cursor (the device clock is fixed here).
      expect(setup.requests).toHaveLength(2);
    });
  });
});

describe('sign-out steps', () => {
  it('resets both cursors and leaves the other keys', async () => {
    const { sync, saved } = setUp({
      cursors: { lastSchoolPullAt: 'a', lastSchoolPushAt: 'b', lastMeetingPullAt: 'c' },
    });
    await sync.resetSchoolSyncCursors();
    expect(Object.fromEntries(saved)).toEqual({ lastMeetingPullAt: 'c' });
  });
});
