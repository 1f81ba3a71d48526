import type { Invoke } from '../../services/ipc';
import type { Store } from '../../services/store';
import { APP_EDITION } from '../../services/edition';
import type { RoutingSnapshot } from '../../services/routingRecord';
import { getLanguagePreferenceReply } from '../../session/api';
import { createDictationBridge } from '../dictation/api';
import {
  checkSystemAudioPermission,
  getAutoPauseSettingsReply,
  getDetectionSettingsReply,
  getRecordingPreferencesReply,
} from '../recording/api';
import { getTranscriptConfig } from '../whisper-models/api';
import { getSystemDiagnostics } from './api';

export const DIAGNOSTICS_STORE = 'diagnostics.json';
export const REPORT_VERSION = '1.5.19';

export interface ReportDeps {
  invoke: Invoke;
  openStore: (name: string) => Promise<Store>;
  routing: () => RoutingSnapshot;
  put: (path: string, body: unknown) => Promise<unknown>;
  setTag: (key: string, value: string) => void;
  setContext: (key: string, value: unknown) => void;
  newId: () => string;
}

async function item<T>(read: () => Promise<T>): Promise<T | null> {
  try {
    return await read();
  } catch {
    return null;
  }
}

type Record_ = Record<string, unknown>;

// The installation's technical state; an item whose read fails is null.
export async function buildSnapshot(d: ReportDeps): Promise<Record_> {
  const read = (answer: (invoke: Invoke) => Promise<unknown>) =>
    item(() => answer(d.invoke) as Promise<Record_>);
  const [system, language, transcript, recording, detection, autoPause, systemAudio, dictation] =
    await Promise.all([
      read(getSystemDiagnostics),
      read(getLanguagePreferenceReply),
      read(getTranscriptConfig),
      read(getRecordingPreferencesReply),
      read(getDetectionSettingsReply),
      read(getAutoPauseSettingsReply),
      read(checkSystemAudioPermission),
      read((invoke) => createDictationBridge(invoke).checkAccessibilityPermission()),
    ]);
  const snapshot: Record_ = {
    schema: 1,
    system,
    edition: APP_EDITION,
    language,
    transcription: transcript
      ? { provider: transcript['provider'], model: transcript['model'] }
      : null,
    // The recording preferences name no devices: no custom device is claimed.
    recording: recording
      ? {
          auto_save: recording['auto_save'],
          format: recording['file_format'],
          custom_mic: recording['preferred_mic_device'] != null,
          custom_system_audio: recording['preferred_system_device'] != null,
        }
      : null,
    meeting_detection: detection ? detection['enabled'] : null,
    auto_pause: autoPause
      ? { enabled: autoPause['enabled'], minutes: autoPause['timeout_minutes'] }
      : null,
    permissions: { system_audio: systemAudio, dictation_accessibility: dictation },
    routing: d.routing(),
  };
  const optIn = await item(async () => {
    const store = await d.openStore('analytics.json');
    return store.get('analyticsOptedIn');
  });
  if (typeof optIn === 'boolean') snapshot['analytics_opt_in'] = optIn;
  return snapshot;
}

export async function installId(d: ReportDeps): Promise<string> {
  const store = await d.openStore(DIAGNOSTICS_STORE);
  const stored = await store.get('install_id');
  if (typeof stored === 'string' && stored) return stored;
  const id = d.newId();
  await store.set('install_id', id);
  await store.save();
  return id;
}

// Sends the report; a failure is logged and dropped.
export async function sendDiagnosticsReport(d: ReportDeps, extra: Record_ = {}): Promise<void> {
  try {
    const snapshot = { ...(await buildSnapshot(d)), ...extra };
    const system = snapshot['system'] as Record_ | null;
    const osName = typeof system?.['os_name'] === 'string' ? system['os_name'] : '';
    d.setTag('app_version', REPORT_VERSION);
    d.setContext('diagnostics', snapshot);
    await d.put('/diagnostics', {
      install_id: await installId(d),
      app_version: REPORT_VERSION,
      platform: osName.toLowerCase(),
      snapshot,
    });
  } catch (error) {
    console.warn('[Diagnostics] report failed:', error);
  }
}

export interface ProcessStats {
  app_cpu_pct: number;
  app_rss_mb: number;
  children_cpu_pct: number;
  children_rss_mb: number;
}

const round1 = (value: number) => Math.round(value * 10) / 10;

// The performance summary of a recording's samples.
export function recordingPerf(samples: ProcessStats[]): Record_ {
  const avg = (pick: (s: ProcessStats) => number) =>
    round1(samples.reduce((sum, s) => sum + pick(s), 0) / samples.length);
  return {
    samples: samples.length,
    avg_app_cpu_pct: avg((s) => s.app_cpu_pct),
    max_app_cpu_pct: round1(Math.max(...samples.map((s) => s.app_cpu_pct))),
    max_app_rss_mb: Math.max(...samples.map((s) => s.app_rss_mb)),
    avg_children_cpu_pct: avg((s) => s.children_cpu_pct),
    max_children_rss_mb: Math.max(...samples.map((s) => s.children_rss_mb)),
  };
}
