import { describe, expect, it } from 'vitest';
import { runUpdateCheck, type UpdateDeps } from './runUpdateCheck';
import { initialState, reduce, type CheckerEvent, type CheckerState } from './state';
import type { UpdateProgress } from './types';

interface Harness {
  deps: UpdateDeps;
  calls: string[];
  state: () => CheckerState;
  run: () => Promise<void>;
}

function harness(overrides: Partial<UpdateDeps> = {}, progress: UpdateProgress[] = []): Harness {
  const calls: string[] = [];
  let state = initialState;
  let handler: ((p: UpdateProgress) => void) | null = null;
  const deps: UpdateDeps = {
    getAppVersion: () => Promise.resolve('1.5.19'),
    getAppLocation: () => Promise.resolve('/opt/murnavel/resources'),
    checkForUpdate: () =>
      Promise.resolve({ available: true, version: '1.6.0', current_version: '1.5.19' }),
    getAvailableDiskSpace: () => Promise.resolve(10 * 1024 ** 3),
    getRecordingState: () => Promise.resolve({ is_recording: false, is_paused: false }),
    downloadAndInstallUpdate: () => {
      calls.push('download');
      for (const p of progress) handler?.(p);
      return Promise.resolve();
    },
    onUpdateProgress: (h) => {
      handler = h;
      return Promise.resolve(() => {
        handler = null;
        calls.push('unlisten');
      });
    },
    restartApp: () => {
      calls.push('restart');
      return Promise.resolve();
    },
    now: () => new Date('2026-12-15T09:08:07Z'),
    sleep: (ms) => {
      calls.push(`sleep ${ms}`);
      return ms === 5000 ? new Promise(() => {}) : Promise.resolve();
    },
    console: { warn: () => {}, error: () => {} },
    ...overrides,
  };
  const dispatch = (event: CheckerEvent) => {
    state = reduce(state, event);
  };
  return { deps, calls, state: () => state, run: () => runUpdateCheck(deps, dispatch) };
}

const MiB = 1024 * 1024;

describe('update checker', () => {
  it('downloads with progress, then restarts after the pause', async () => {
    const h = harness({}, [
      { event: 'Started', content_length: 4 * MiB, chunk_length: null, downloaded: null },
      { event: 'Progress', content_length: 4 * MiB, chunk_length: MiB, downloaded: MiB },
      { event: 'Progress', content_length: 4 * MiB, chunk_length: 3 * MiB, downloaded: 4 * MiB },
      { event: 'Finished', content_length: null, chunk_length: null, downloaded: null },
    ]);
    await h.run();
    expect(h.state().phase).toBe('restarting');
    expect(h.state().progress).toBe(100);
    expect(h.state().log).toEqual([
      '09:08:07 App version: 1.5.19',
      '09:08:07 App location: /opt/murnavel/resources',
      '09:08:07 Starting update check...',
      '09:08:07 Check result: available=true, version=1.6.0',
      '09:08:07 Update found: v1.6.0',
      '09:08:07 Starting download and install...',
      '09:08:07 Download started, size: 4MB',
      '09:08:07 Download finished',
      '09:08:07 Install complete, preparing to relaunch...',
    ]);
    expect(h.calls.filter((c) => c !== 'sleep 5000')).toEqual([
      'download',
      'unlisten',
      'sleep 1200',
      'restart',
    ]);
  });

  it.each([
    [
      'no update',
      {
        checkForUpdate: () =>
          Promise.resolve({ available: false, version: null, current_version: '1.5.19' }),
      },
      'No update available',
    ],
    [
      'a failed check',
      { checkForUpdate: () => Promise.reject('Update check failed: offline') },
      'Check failed: Update check failed: offline',
    ],
    [
      'a check that never answers',
      { checkForUpdate: () => new Promise<never>(() => {}), sleep: () => Promise.resolve() },
      'Check failed: Update check timed out',
    ],
    [
      'a running recording',
      { getRecordingState: () => Promise.resolve({ is_recording: true, is_paused: false }) },
      'Recording in progress, update postponed',
    ],
    [
      'a paused recording',
      { getRecordingState: () => Promise.resolve({ is_recording: true, is_paused: true }) },
      'Recording in progress, update postponed',
    ],
    [
      'a recording state that cannot be read',
      { getRecordingState: () => Promise.reject('Command get_recording_state not found') },
      'Recording in progress, update postponed',
    ],
  ] as Array<[string, Partial<UpdateDeps>, string]>)(
    'goes idle without installing on %s',
    async (_, overrides, line) => {
      const h = harness(overrides);
      await h.run();
      expect(h.state().phase).toBe('idle');
      expect(h.state().log.at(-1)).toBe(`09:08:07 ${line}`);
      expect(h.calls).not.toContain('download');
      expect(h.calls).not.toContain('restart');
    },
  );

  it('stops before downloading when less than 500 MiB are free, but not when the query fails', async () => {
    const low = harness({ getAvailableDiskSpace: () => Promise.resolve(499 * MiB) });
    await low.run();
    expect(low.state().phase).toBe('error');
    expect(low.state().error?.message).toEqual({
      key: 'update.notEnoughSpace',
      values: { needed: 500, available: 499 },
    });
    expect(low.calls).not.toContain('download');

    const unknown = harness({ getAvailableDiskSpace: () => Promise.reject('no') });
    await unknown.run();
    expect(unknown.calls).toContain('download');
  });

  it('does not restart when a recording started while installing', async () => {
    let asked = 0;
    const h = harness({
      getRecordingState: () => Promise.resolve({ is_recording: asked++ > 0, is_paused: false }),
    });
    await h.run();
    expect(h.calls).not.toContain('restart');
    expect(h.state().phase).toBe('error');
    expect(h.state().error).toEqual({
      message: { key: 'update.installedManual' },
      critical: false,
    });
  });

  // A failed query once counted as "nothing records" and the silent restart cut the recording.
  it('does not restart when the recording state cannot be read after installing', async () => {
    let asked = 0;
    const h = harness({
      getRecordingState: () =>
        asked++ > 0
          ? Promise.reject('Command get_recording_state not found')
          : Promise.resolve({ is_recording: false, is_paused: false }),
    });
    await h.run();
    expect(h.calls).toContain('download');
    expect(h.calls).not.toContain('restart');
    expect(h.state().log).toContain(
      '09:08:07 Recording state unknown, treated as recording: Command get_recording_state not found',
    );
    expect(h.state().error).toEqual({
      message: { key: 'update.installedManual' },
      critical: false,
    });
  });

  it('shows the size as unknown and no percentage without a length', async () => {
    const h = harness({ restartApp: () => new Promise(() => {}) }, [
      { event: 'Started', content_length: null, chunk_length: null, downloaded: null },
      { event: 'Progress', content_length: null, chunk_length: 10, downloaded: 10 },
    ]);
    void h.run();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(h.state().log).toContain('09:08:07 Download started, size: unknown');
    expect(h.state().progress).toBe(0);
  });

  it.each([
    ['Download and install failed: install: Cross-device link (os error 18)', true],
    ['Download and install failed: install: Read-only file system (os error 30)', true],
    ['Download and install failed: signature verification failed', false],
  ])('a failure "%s" is critical: %s', async (message, critical) => {
    const h = harness({ downloadAndInstallUpdate: () => Promise.reject(message) });
    await h.run();
    expect(h.state().phase).toBe('error');
    expect(h.state().error?.critical).toBe(critical);
    expect(h.state().error?.message).toEqual(
      critical ? { key: 'update.cannotUpdateWithFix' } : { text: message },
    );
    expect(h.state().log.at(-1)).toBe(
      `09:08:07 Download/install error: ${JSON.stringify(message)}`,
    );
  });

  it('a failed relaunch asks for a manual restart', async () => {
    const h = harness({ restartApp: () => Promise.reject(new Error('no shell')) });
    await h.run();
    expect(h.state().error).toEqual({
      message: { key: 'update.installedManual' },
      critical: false,
    });
    expect(h.state().log.at(-1)).toBe('09:08:07 Relaunch failed: no shell');
  });
});

describe('checker state', () => {
  it('caps the percentage at 100 and ignores chunks of an unknown total', () => {
    let s = reduce(initialState, { type: 'updating' });
    s = reduce(s, { type: 'started', total: 100 });
    s = reduce(s, { type: 'chunk', length: 40 });
    expect(s.progress).toBe(40);
    s = reduce(s, { type: 'chunk', length: 90 });
    expect(s.progress).toBe(100);
    let unknown = reduce(reduce(initialState, { type: 'updating' }), { type: 'started', total: 0 });
    unknown = reduce(unknown, { type: 'chunk', length: 40 });
    expect(unknown.progress).toBe(0);
  });
});
