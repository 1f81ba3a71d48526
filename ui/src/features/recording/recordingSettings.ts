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
