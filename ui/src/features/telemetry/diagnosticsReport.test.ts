import { describe, expect, it, vi } from 'vitest';
import type { Store } from '../../services/store';
import { recordingPerf, sendDiagnosticsReport, type ReportDeps } from './diagnosticsReport';

function stores() {
  const files = new Map<string, Map<string, unknown>>();
  return (name: string) => {
    if (!files.has(name)) files.set(name, new Map());
    const data = files.get(name)!;
    return Promise.resolve({
      get: async (key: string) => data.get(key) ?? null,
      set: async (key: string, value: unknown) => void data.set(key, value),
      save: async () => undefined,
    } as unknown as Store);
  };
}

describe('diagnostics report', () => {
  it('keeps one install id, reads each item or null, claims no custom devices', async () => {
    const put = vi.fn(async () => undefined);
    const deps: ReportDeps = {
      invoke: vi.fn(async (command: string) => {
        if (command === 'get_system_diagnostics') return { os_name: 'Linux' };
        if (command === 'get_recording_preferences') return { auto_save: true, file_format: 'mp4' };
        throw `Command ${command} not found`;
      }),
      openStore: stores(),
      routing: () => ({
        private_toggle: false,
        last_transcription: null,
        last_summary: null,
        cloud_fallbacks: { transcription: 0, summary: 0 },
      }),
      put,
      setTag: vi.fn(),
      setContext: vi.fn(),
      newId: vi.fn(() => 'install-1'),
    };
    await sendDiagnosticsReport(deps);
    await sendDiagnosticsReport(deps, { last_recording_perf: { samples: 1 } });
    expect(deps.newId).toHaveBeenCalledTimes(1);
    const [path, body] = put.mock.calls[0] as unknown as [string, Record<string, unknown>];
    expect(path).toBe('/diagnostics');
    expect(body['install_id']).toBe('install-1');
    expect(body['platform']).toBe('linux');
    const snapshot = body['snapshot'] as Record<string, unknown>;
    expect(snapshot['language']).toBeNull();
    expect(snapshot['recording']).toEqual({
      auto_save: true,
      format: 'mp4',
      custom_mic: false,
      custom_system_audio: false,
    });
    expect(snapshot).not.toHaveProperty('analytics_opt_in');
    const second = (put.mock.calls[1] as unknown as [string, Record<string, unknown>])[1];
    expect((second['snapshot'] as Record<string, unknown>)['last_recording_perf']).toEqual({
      samples: 1,
    });
  });

  it('summarises recording samples', () => {
    expect(
      recordingPerf([
        { app_cpu_pct: 10.04, app_rss_mb: 200, children_cpu_pct: 1, children_rss_mb: 50 },
        { app_cpu_pct: 20.16, app_rss_mb: 250, children_cpu_pct: 2, children_rss_mb: 40 },
      ]),
    ).toEqual({
      samples: 2,
      avg_app_cpu_pct: 15.1,
      max_app_cpu_pct: 20.2,
      max_app_rss_mb: 250,
      avg_children_cpu_pct: 1.5,
      max_children_rss_mb: 50,
    });
  });
});
