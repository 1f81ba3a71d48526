import { invoke as nativeInvoke, type Invoke } from '../../services/ipc';

export interface DetectionSettings {
  enabled: boolean;
  os_notification: boolean;
}

export interface RecordingPreferences {
  save_folder: string;
  auto_save: boolean;
  file_format: string;
  system_audio_backend: string | null;
}

export const DEFAULT_PREFERENCES: RecordingPreferences = {
  save_folder: '',
  auto_save: true,
  file_format: 'mp4',
  system_audio_backend: null,
};

// An absent member reads as detection off with notifications on.
export function readDetectionSettings(value: unknown): DetectionSettings {
  const record = (typeof value === 'object' && value !== null ? value : {}) as Record<
    string,
    unknown
  >;
  return {
    enabled: record['enabled'] === true,
    os_notification: record['os_notification'] !== false,
  };
}

// The recording tab's commands.
export function createRecordingSettings(invoke: Invoke = nativeInvoke) {
  return {
    getDetection: async () => readDetectionSettings(await invoke('get_meeting_detection_settings')),
    setDetection: async (settings: DetectionSettings) => {
      await invoke('set_meeting_detection_settings', { settings });
    },
    // The stored preferences; the defaults with the default folder when they cannot be read.
    getPreferences: async (): Promise<RecordingPreferences> => {
      try {
        return {
          ...DEFAULT_PREFERENCES,
          ...((await invoke('get_recording_preferences')) as object),
        };
      } catch {
        const folder = await invoke('get_default_recordings_folder_path').catch(() => '');
        return { ...DEFAULT_PREFERENCES, save_folder: typeof folder === 'string' ? folder : '' };
      }
    },
    setPreferences: async (preferences: RecordingPreferences) => {
      await invoke('set_recording_preferences', { preferences });
    },
    openFolder: async () => {
      await invoke('open_recordings_folder');
    },
  };
}

export const recordingSettings = createRecordingSettings();
