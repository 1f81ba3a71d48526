import type { Invoke } from '../../services/ipc';
import { getLanguagePreferenceReply } from '../../session/api';
import { getAudioDevices } from '../dictation/api';
import { createLocalAiApi, isLocalLlmLoaded } from '../local-ai/api';
import {
  checkSystemAudioPermission,
  createRecordingService,
  openRecordingsFolder,
  requestSystemAudioPermission,
} from '../recording/api';
import { parakeetEngineCommands } from '../speech-models/api';
import { getAvailableDiskSpace } from '../updater/api';
import {
  getTranscriptConfig,
  whisperEngineCommands,
  type EngineCommands,
} from '../whisper-models/api';
import { checkApiHealth, getDatabaseDirectory, openDatabaseFolder } from './api';

export type CheckStatus = 'pending' | 'running' | 'pass' | 'warn' | 'fail';
export type Section = 'local' | 'cloud';

export interface CheckResult {
  status: CheckStatus;
  detail?: string;
}

export interface CheckDefinition {
  name: string;
  group: string;
  section: Section;
  fixLabel?: string;
  run: () => Promise<CheckResult>;
  fix?: () => Promise<void>;
}

export interface CheckState extends Omit<CheckDefinition, 'run' | 'fix'> {
  status: CheckStatus;
  detail?: string;
  fixable: boolean;
  fixing: boolean;
}

export const SECTIONS: Array<{ id: Section; label: string; groups: string[] }> = [
  {
    id: 'local',
    label: 'Local Services',
    groups: ['AI Engine', 'Speech Recognition', 'Audio', 'Recording', 'System'],
  },
  { id: 'cloud', label: 'Cloud Services', groups: ['Murnavel Backend', 'Platform Services'] },
];

export const MARKS: Record<CheckStatus, string> = {
  pending: '[ ]',
  running: '[~]',
  pass: '[OK]',
  warn: '[!!]',
  fail: '[FAIL]',
};

export const LAST_RECORDING_ERROR_KEY = 'murnavel:lastRecordingError';
const GB = 1024 * 1024 * 1024;

const plural = (count: number, word: string) => `${count} ${word}${count === 1 ? '' : 's'}`;
export const messageOf = (error: unknown, fallback = 'Unexpected error') =>
  error instanceof Error
    ? error.message || fallback
    : typeof error === 'string' && error
      ? error
      : fallback;

export function diskSpaceResult(bytes: number): CheckResult {
  const gb = bytes / GB;
  const text = `${gb.toFixed(1)} GB free`;
  if (gb >= 5) return { status: 'pass', detail: text };
  const detail = `${text} — click Free Space to manage recordings`;
  return { status: gb >= 1 ? 'warn' : 'fail', detail };
}

export interface BlockerReport {
  orphan_meetings?: Array<{ id: string; title?: string | null }>;
  capture_active_before?: boolean;
  is_recording_before?: boolean;
  cleared_count?: number;
}

export function blockersResult(report: BlockerReport): CheckResult {
  const orphans = report.orphan_meetings?.length ?? 0;
  const stale = report.capture_active_before === true && report.is_recording_before === false;
  if (!orphans && !stale) return { status: 'pass', detail: 'No interrupted sessions' };
  const parts: string[] = [];
  if (orphans) parts.push(plural(orphans, 'interrupted recording'));
  if (stale) parts.push('stale audio state');
  return { status: 'fail', detail: `${parts.join(', ')} may block new recordings — click Repair` };
}

export function repairToast(report: BlockerReport): string {
  const cleared = report.cleared_count ?? 0;
  const orphans = report.orphan_meetings ?? [];
  const names = orphans
    .slice(0, 3)
    .map((m) => m.title || m.id)
    .join(', ');
  return `Cleared ${plural(cleared, 'interrupted session')}${orphans.length ? `: ${names}` : ''}. You can record again.`;
}

interface Health {
  ok?: boolean;
  version?: string;
  error?: string;
}

export function cloudDatabaseResult(health: Health | null): CheckResult {
  if (health?.ok) return { status: 'pass', detail: 'OK' };
  const error = health?.error;
  const cause = error?.includes('503') ? 'Database unhealthy' : error || 'Unreachable';
  return { status: 'fail', detail: `${cause} — click Retry` };
}

export function serviceResult(health: Health | null): CheckResult {
  if (health?.ok) return { status: 'pass', detail: health.version ? `v${health.version}` : 'OK' };
  return { status: 'fail', detail: `${health?.error || 'Unreachable'} — click Retry` };
}

export interface CheckDeps {
  invoke: Invoke;
  isSignedIn: () => boolean;
  isOnline: () => boolean;
  backendReachable: (force: boolean) => Promise<boolean>;
  backendUrl: string;
  accountUrl: string;
  aiCloudUrl: string;
  localStorage: Pick<Storage, 'getItem'>;
  toast: (text: string) => void;
  warn: (...args: unknown[]) => void;
}

export function lastRecordingError(
  storage: Pick<Storage, 'getItem'>,
): { message: string; at: string } | null {
  try {
    const raw = storage.getItem(LAST_RECORDING_ERROR_KEY);
    if (!raw) return null;
    const parsed = JSON.parse(raw) as { message?: unknown; at?: unknown };
    if (typeof parsed.message !== 'string') return null;
    return { message: parsed.message, at: typeof parsed.at === 'string' ? parsed.at : '' };
  } catch {
    return null;
  }
}

// The fifteen checks, in list order.
export function checkDefinitions(d: CheckDeps): CheckDefinition[] {
  const recording = createRecordingService(d.invoke);
  const language = async () => {
    try {
      const value = await getLanguagePreferenceReply(d.invoke);
      return typeof value === 'string' && value ? value : 'en';
    } catch {
      return 'en';
    }
  };
  const engine = async () => {
    try {
      const config = (await getTranscriptConfig(d.invoke)) as { provider?: string } | null;
      return config?.provider || 'parakeet';
    } catch {
      return 'parakeet';
    }
  };
  const speech = (provider: string) =>
    provider === 'parakeet'
      ? { commands: parakeetEngineCommands(d.invoke), model: 'parakeet-tdt-0.6b-v3-int8' }
      : { commands: whisperEngineCommands(d.invoke), model: 'ggml-small.bin' };
  const initEngine = async (commands: EngineCommands, duringFix: boolean) => {
    try {
      await commands.init();
    } catch (error) {
      if (!duringFix) d.warn('[Diagnostics] init failed:', error);
    }
  };
  const health = async (baseUrl: string) => {
    try {
      return (await checkApiHealth(baseUrl, d.invoke)) as Health;
    } catch (error) {
      return { ok: false, error: messageOf(error, 'Unreachable') };
    }
  };
  const downloadDefault = async () => {
    const { commands, model } = speech(await engine());
    await initEngine(commands, true);
    await commands.downloadModel(model);
  };

  return [
    {
      name: 'AI Engine ready',
      group: 'AI Engine',
      section: 'local',
      fixLabel: 'Load Model',
      run: async () => {
        try {
          return (await isLocalLlmLoaded(d.invoke))
            ? { status: 'pass' }
            : { status: 'warn', detail: 'Model not loaded — click Load Model' };
        } catch {
          return { status: 'warn', detail: 'Could not check status' };
        }
      },
      fix: async () => {
        await createLocalAiApi(d.invoke).ensureLlmReadyForLanguage(await language(), null);
      },
    },
    {
      name: 'Speech engine available',
      group: 'Speech Recognition',
      section: 'local',
      fixLabel: 'Download',
      run: async () => {
        const { commands } = speech(await engine());
        await initEngine(commands, false);
        try {
          return (await commands.hasAvailableModels()) === true
            ? { status: 'pass' }
            : { status: 'warn', detail: 'No models installed' };
        } catch (error) {
          return { status: 'fail', detail: messageOf(error) };
        }
      },
      fix: downloadDefault,
    },
    {
      name: 'Speech engine ready',
      group: 'Speech Recognition',
      section: 'local',
      fixLabel: 'Load Model',
      run: async () => {
        const { commands } = speech(await engine());
        await initEngine(commands, false);
        const downloaded = await commands
          .hasAvailableModels()
          .then((v) => v === true)
          .catch(() => false);
        if (!downloaded) return { status: 'fail', detail: 'No model installed — download first' };
        try {
          return (await commands.isModelLoaded()) === true
            ? { status: 'pass' }
            : { status: 'warn', detail: 'Model not loaded — click Load Model' };
        } catch (error) {
          return { status: 'fail', detail: messageOf(error) };
        }
      },
      fix: async () => {
        const { commands, model } = speech(await engine());
        await initEngine(commands, true);
        const downloaded = await commands
          .hasAvailableModels()
          .then((v) => v === true)
          .catch(() => false);
        if (!downloaded) await commands.downloadModel(model);
        await commands.validateModelReady();
      },
    },
    {
      name: 'Microphone detected',
      group: 'Audio',
      section: 'local',
      fixLabel: 'Refresh',
      run: async () => {
        const devices = await getAudioDevices(d.invoke);
        const input = devices.find((device) => device.device_type === 'Input');
        return input
          ? { status: 'pass', detail: input.name }
          : { status: 'fail', detail: 'No input devices' };
      },
      fix: async () => {
        await getAudioDevices(d.invoke);
      },
    },
    {
      name: 'System audio permission',
      group: 'Audio',
      section: 'local',
      fixLabel: 'Grant',
      run: async () =>
        (await checkSystemAudioPermission(d.invoke)) === true
          ? { status: 'pass' }
          : { status: 'fail', detail: 'Permission not granted' },
      fix: async () => {
        await requestSystemAudioPermission(d.invoke);
      },
    },
    {
      name: 'Recording ready',
      group: 'Recording',
      section: 'local',
      fixLabel: 'Reset',
      run: async () => {
        try {
          const state = (await recording.getState(5000)) as {
            is_recording?: boolean;
            meeting_id?: string | null;
          };
          if (state.is_recording) return { status: 'warn', detail: 'Recording in progress' };
          if (state.meeting_id) {
            return { status: 'fail', detail: 'Stale session detected — click Reset' };
          }
          return { status: 'pass', detail: 'Ready' };
        } catch {
          return { status: 'warn', detail: 'Could not check state' };
        }
      },
      fix: async () => {
        try {
          await recording.forceResetState();
        } catch {
          await recording.stop(5000).catch(() => undefined);
        }
      },
    },
    {
      name: 'Interrupted sessions',
      group: 'Recording',
      section: 'local',
      fixLabel: 'Repair',
      run: async () => {
        try {
          return blockersResult((await recording.repairBlockers(true)) as BlockerReport);
        } catch {
          return { status: 'warn', detail: 'Could not check' };
        }
      },
      fix: async () => {
        const report = (await recording.repairBlockers(false)) as BlockerReport;
        d.toast(repairToast(report));
      },
    },
    {
      name: 'Transcription route',
      group: 'Recording',
      section: 'local',
      run: async () => {
        try {
          const signedIn = d.isSignedIn();
          const online = d.isOnline();
          const cloud = await d.backendReachable(true);
          const lang = await language();
          const inputs = `auth:${signedIn ? 'yes' : 'NO'} · online:${online ? 'yes' : 'no'} · cloud:${cloud ? 'ok' : 'DOWN'} · lang:${lang}`;
          const reason = !signedIn
            ? 'not signed in'
            : !online
              ? 'offline'
              : !cloud
                ? 'backend unreachable'
                : null;
          return reason
            ? { status: 'fail', detail: `LOCAL — reason: ${reason} — ${inputs}` }
            : { status: 'pass', detail: `CLOUD (ok) — ${inputs}` };
        } catch {
          return { status: 'warn', detail: 'Could not determine transcription route' };
        }
      },
    },
    {
      name: 'Last recording error',
      group: 'Recording',
      section: 'local',
      run: async () => {
        const last = lastRecordingError(d.localStorage);
        if (!last) return { status: 'pass', detail: 'None' };
        const when = last.at ? new Date(last.at).toLocaleString() : '';
        return { status: 'fail', detail: `${last.message} — ${when}` };
      },
    },
    {
      name: 'Local database',
      group: 'System',
      section: 'local',
      fixLabel: 'Open Folder',
      run: async () => {
        try {
          const path = String((await getDatabaseDirectory(d.invoke)) ?? '');
          const last = path.split('/').filter(Boolean).pop();
          return { status: 'pass', detail: last || 'OK' };
        } catch (error) {
          return { status: 'fail', detail: messageOf(error, 'Error') };
        }
      },
      fix: async () => {
        await openDatabaseFolder(d.invoke);
      },
    },
    {
      name: 'Disk space',
      group: 'System',
      section: 'local',
      fixLabel: 'Free Space',
      run: async () => diskSpaceResult(await getAvailableDiskSpace(d.invoke)),
      fix: async () => {
        await openRecordingsFolder(d.invoke);
      },
    },
    {
      name: 'Backend server',
      group: 'Murnavel Backend',
      section: 'cloud',
      fixLabel: 'Retry',
      run: async () => {
        if (!(await d.backendReachable(true).catch(() => false))) {
          return { status: 'fail', detail: 'Unreachable' };
        }
        const answer = await health(d.backendUrl);
        return { status: 'pass', detail: answer.version || 'OK' };
      },
      fix: async () => {
        await d.backendReachable(true);
      },
    },
    {
      name: 'Cloud database',
      group: 'Murnavel Backend',
      section: 'cloud',
      fixLabel: 'Retry',
      run: async () => cloudDatabaseResult(await health(d.backendUrl)),
      fix: async () => {
        await health(d.backendUrl);
      },
    },
    {
      name: 'Account Services',
      group: 'Platform Services',
      section: 'cloud',
      fixLabel: 'Retry',
      run: async () => serviceResult(await health(d.accountUrl)),
      fix: async () => {
        await health(d.accountUrl);
      },
    },
    {
      name: 'AI Cloud Services',
      group: 'Platform Services',
      section: 'cloud',
      fixLabel: 'Retry',
      run: async () => serviceResult(await health(d.aiCloudUrl)),
      fix: async () => {
        await health(d.aiCloudUrl);
      },
    },
  ];
}

// The plain-text report of a finished run.
export function buildReport(
  checks: CheckState[],
  version: string | null,
  lastError: { message: string; at: string } | null,
  logs: { text: string } | { error: string },
): string {
  const lines = [`Murnavel System Diagnostics${version ? ` (v${version})` : ''}`, ''];
  for (const section of SECTIONS) {
    lines.push(`=== ${section.label.toUpperCase()} ===`);
    for (const group of section.groups) {
      const rows = checks.filter((c) => c.section === section.id && c.group === group);
      if (!rows.length) continue;
      lines.push(`  [${group}]`);
      for (const c of rows) {
        lines.push(`  ${MARKS[c.status]} ${c.name}${c.detail ? ` - ${c.detail}` : ''}`);
      }
    }
    lines.push('');
  }
  const passed = checks.filter((c) => c.status === 'pass').length;
  lines.push(`Result: ${passed}/${checks.length} checks passed`);
  if (lastError) {
    lines.push('', `=== LAST RECORDING ERROR (${lastError.at}) ===`, lastError.message);
  }
  if ('error' in logs) {
    lines.push('', '=== RECENT LOGS ===', `(could not read log file: ${logs.error})`);
  } else if (logs.text) {
    lines.push('', '=== RECENT LOGS ===', logs.text);
  }
  return lines.join('\n');
}
