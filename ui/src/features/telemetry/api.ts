import { invoke as nativeInvoke, type Invoke } from '../../services/ipc';

export interface TelemetrySettings {
  enabled: boolean;
  installation_id: string;
  include_debug_events: boolean;
  consent_timestamp?: string;
  consent_version?: string;
  last_sync_sequence: number;
}

export interface QueueStats {
  total: number;
  synced: number;
  unsynced: number;
  errors: number;
  oldest_event: string | null;
}

export interface TelemetryStatus {
  enabled: boolean;
  installation_id: string;
  include_debug_events: boolean;
  queue_stats: QueueStats;
}

export interface SyncResult {
  events_synced: number;
  events_failed: number;
  batches_sent: number;
}

export interface TrackedError {
  errorType: string;
  message: string;
  component: string | null;
  errorCode: string | null;
  context: unknown;
}

export interface TrackedWarning {
  warningType: string;
  message: string;
  component: string | null;
  context: unknown;
}

// Telemetry's native commands: consent, the queue and its sync, and the error and warning
// events. A rejection is the command's error text, unchanged.
export function telemetryCommands(invoke: Invoke = nativeInvoke) {
  return {
    getStatus: async () => (await invoke('telemetry_get_status')) as TelemetryStatus,
    getSettings: async () => (await invoke('telemetry_get_settings')) as TelemetrySettings,
    enable: () => invoke('telemetry_enable', {}),
    disable: () => invoke('telemetry_disable', {}),
    setDebugEvents: (include: boolean) => invoke('telemetry_set_debug_events', { include }),
    sync: async () => (await invoke('telemetry_sync')) as SyncResult,
    clearQueue: () => invoke('telemetry_clear_queue', {}),
    trackError: (error: TrackedError) => invoke('telemetry_track_error', { ...error }),
    trackWarning: (warning: TrackedWarning) => invoke('telemetry_track_warning', { ...warning }),
  };
}

export type TelemetryCommands = ReturnType<typeof telemetryCommands>;

// The process's memory and processor use, sampled while a recording runs.
export const getProcessStats = (invoke: Invoke = nativeInvoke): Promise<unknown> =>
  invoke('get_process_stats');

// The newest lines of the log file, at most `maxBytes`.
export const readRecentLogs = (maxBytes: number, invoke: Invoke = nativeInvoke): Promise<unknown> =>
  invoke('read_recent_logs', { maxBytes });

// The health answer of the service at `url`, as the native side probed it.
export const checkApiHealth = (url: string, invoke: Invoke = nativeInvoke): Promise<unknown> =>
  invoke('check_api_health', { url });

// The local database's folder, and its opening in the file manager.
export const getDatabaseDirectory = (invoke: Invoke = nativeInvoke): Promise<unknown> =>
  invoke('get_database_directory');

export async function openDatabaseFolder(invoke: Invoke = nativeInvoke): Promise<void> {
  await invoke('open_database_folder');
}

// The machine and build facts a diagnostics report starts with.
export const getSystemDiagnostics = (invoke: Invoke = nativeInvoke): Promise<unknown> =>
  invoke('get_system_diagnostics');
