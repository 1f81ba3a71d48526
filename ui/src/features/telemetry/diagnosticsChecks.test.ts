import { describe, expect, it, vi } from 'vitest';
import {
  blockersResult,
  buildReport,
  checkDefinitions,
  cloudDatabaseResult,
  diskSpaceResult,
  repairToast,
  type CheckDeps,
  type CheckState,
} from './diagnosticsChecks';

const GB = 1024 ** 3;

describe('diagnostics details', () => {
  it.each([
    [0.9 * GB, 'fail', '0.9 GB free — click Free Space to manage recordings'],
    [3 * GB, 'warn', '3.0 GB free — click Free Space to manage recordings'],
    [5 * GB, 'pass', '5.0 GB free'],
  ])('disk space %d', (bytes, status, detail) => {
    expect(diskSpaceResult(bytes)).toEqual({ status, detail });
  });

  it('orphans and a stale audio state', () => {
    expect(
      blockersResult({
        orphan_meetings: [{ id: 'm1', title: '' }],
        capture_active_before: true,
        is_recording_before: false,
      }),
    ).toEqual({
      status: 'fail',
      detail: '1 interrupted recording, stale audio state may block new recordings — click Repair',
    });
    expect(blockersResult({ orphan_meetings: [{ id: 'a' }, { id: 'b' }] }).detail).toMatch(
      /^2 interrupted recordings may block/,
    );
    expect(blockersResult({})).toEqual({ status: 'pass', detail: 'No interrupted sessions' });
    expect(
      repairToast({
        cleared_count: 4,
        orphan_meetings: [
          { id: 'x', title: 'A' },
          { id: 'y' },
          { id: 'z', title: 'C' },
          { id: 'w' },
        ],
      }),
    ).toBe('Cleared 4 interrupted sessions: A, y, C. You can record again.');
    expect(repairToast({ cleared_count: 1 })).toBe(
      'Cleared 1 interrupted session. You can record again.',
    );
  });

  it('cloud database failures', () => {
    expect(cloudDatabaseResult({ ok: false, error: 'HTTP 503' }).detail).toBe(
      'Database unhealthy — click Retry',
    );
    expect(cloudDatabaseResult({ error: 'timeout' }).detail).toBe('timeout — click Retry');
    expect(cloudDatabaseResult(null).detail).toBe('Unreachable — click Retry');
    expect(cloudDatabaseResult({ ok: true })).toEqual({ status: 'pass', detail: 'OK' });
  });
});

describe('checks', () => {
  const deps = (answers: Record<string, unknown>): CheckDeps => ({
    invoke: vi.fn(async (command: string) => {
      if (!(command in answers)) throw `Command ${command} not found`;
      return answers[command];
    }),
    isSignedIn: () => true,
    isOnline: () => true,
    backendReachable: async () => true,
    backendUrl: 'http://b',
    accountUrl: 'http://a',
    aiCloudUrl: 'http://ai',
    localStorage: { getItem: () => null },
    toast: vi.fn(),
    warn: vi.fn(),
  });

  it('fifteen rows; a missing command fails with its text; a full pass reports 15/15', async () => {
    const none = checkDefinitions(deps({}));
    expect(none).toHaveLength(15);
    const mic = none.find((c) => c.name === 'Microphone detected')!;
    await expect(mic.run()).rejects.toBe('Command get_audio_devices not found');

    const full = deps({
      get_language_preference: 'en',
      api_get_transcript_config: { provider: 'parakeet' },
      tessalune_llm_status: true,
      parakeet_init: null,
      parakeet_has_available_models: true,
      parakeet_is_model_loaded: true,
      get_audio_devices: [{ name: 'Mic', device_type: 'Input' }],
      check_system_audio_permissions_command: true,
      get_recording_state: { is_recording: false, meeting_id: null },
      repair_recording_blockers: {},
      get_database_directory: '/home/u/.local/share/app',
      get_available_disk_space: 50 * GB,
      check_api_health: { ok: true, version: '2.1' },
    });
    const all = checkDefinitions(full);
    const states: CheckState[] = [];
    for (const c of all) {
      const result = await c.run();
      states.push({ ...c, ...result, fixable: !!c.fix, fixing: false });
    }
    expect(states.filter((s) => s.status !== 'pass').map((s) => s.name)).toEqual([]);
    // The native command names its argument `url`; any other name fails every health row.
    for (const url of ['http://b', 'http://a', 'http://ai'])
      expect(full.invoke).toHaveBeenCalledWith('check_api_health', { url });
    const report = buildReport(states, '1.5.19', null, { error: 'no file' });
    expect(report.split('\n')[0]).toBe('Murnavel System Diagnostics (v1.5.19)');
    expect(report).toContain('  [Audio]\n  [OK] Microphone detected - Mic');
    expect(report).toContain(
      'Result: 15/15 checks passed\n\n=== RECENT LOGS ===\n(could not read log file: no file)',
    );
  });
});
