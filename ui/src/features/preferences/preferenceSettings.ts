import type { Invoke } from '../../services/ipc';
import {
  getDefaultRecordingsFolder,
  openRecordingsFolder as openRecordingsFolderOf,
} from '../recording';
import type { Preferences } from './api';

// The General tab's loading and its language and storage actions, as flows over their calls.

export interface LoadDeps {
  getNotificationSettings: () => Promise<{
    notification_preferences?: { show_recording_started?: boolean };
  }>;
  invoke: Invoke;
  track: (eventName: string, properties: Record<string, string>) => void;
  log: Pick<Console, 'log' | 'error'>;
}

export interface LoadedPreferences {
  recordingsPath: string | null;
}

// Reads what the tab shows, then reports that it was viewed.
export async function loadPreferences(deps: LoadDeps): Promise<LoadedPreferences> {
  let notificationsOn = false;
  try {
    const settings = await deps.getNotificationSettings();
    notificationsOn = settings.notification_preferences?.show_recording_started === true;
  } catch (error) {
    deps.log.log('Failed to load notification settings, using defaults:', error);
  }
  let recordingsPath: string | null = null;
  try {
    const path = await getDefaultRecordingsFolder(deps.invoke);
    recordingsPath = typeof path === 'string' && path !== '' ? path : null;
    deps.track('preferences_viewed', { notifications_enabled: String(notificationsOn) });
  } catch (error) {
    deps.log.error('Failed to load preferences:', error);
    deps.track('preferences_viewed', { notifications_enabled: String(notificationsOn) });
  }
  return { recordingsPath };
}

export interface LanguageDeps {
  preferences: Pick<Preferences, 'setLanguage'>;
  changeLanguage: (code: string) => Promise<unknown>;
  track: (eventName: string, properties: Record<string, string>) => void;
  syncSettingsToCloud: () => void;
  log: Pick<Console, 'error'>;
}

// Stores the interface language natively first; only then switches the page and reports it.
export async function chooseInterfaceLanguage(code: string, deps: LanguageDeps): Promise<boolean> {
  try {
    await deps.preferences.setLanguage(code);
  } catch (error) {
    deps.log.error('[PreferenceSettings] setLanguage failed:', error);
    return false;
  }
  await deps.changeLanguage(code);
  deps.track('ui_language_changed', { language: code });
  deps.syncSettingsToCloud();
  return true;
}

export async function openRecordingsFolder(deps: {
  invoke: Invoke;
  track: (eventName: string, properties: Record<string, string>) => void;
  log: Pick<Console, 'error'>;
}): Promise<void> {
  try {
    await openRecordingsFolderOf(deps.invoke);
    deps.track('storage_folder_opened', { folder_type: 'recordings' });
  } catch (error) {
    deps.log.error('Failed to open recordings folder:', error);
  }
}
