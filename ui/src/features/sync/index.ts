import { registerAuthHooks } from '../../session/auth/hooks';
import { cloud } from '../../services/cloud';
import { getAppVersionText } from '../../session/api';
import { invoke } from '../../services/ipc';
import { createNativeSystemPrompt } from '../prompts';
import { load } from '../../services/store';
import { MeetingSync, SYNC_STORE } from './MeetingSync';
import { SettingsSync } from './SettingsSync';

export { MeetingSync } from './MeetingSync';
export { normalizeDictionary, SettingsSync } from './SettingsSync';

let meetingSync: MeetingSync | null = null;

// The page's meeting sync, made on first use from the cloud services.
export function getMeetingSync(): MeetingSync {
  if (!meetingSync) {
    const services = cloud();
    meetingSync = new MeetingSync({
      getAccessToken: () => services.tokenStore.getAccessToken(),
      request: (path, options) => services.cloudClient.request(path, options),
      invoke,
      openStore: () => load(SYNC_STORE),
      now: () => new Date(),
    });
  }
  return meetingSync;
}

export const pushMeetingToCloud = (meetingId: string) =>
  getMeetingSync().pushMeetingToCloud(meetingId);

// Fills the sign-in state's meeting-sync entries: at each new session the local folders go
// up, then pushes that got no answer earlier are repeated and the cloud's changes come down;
// before a sign-out everything not private is flushed.
export function installMeetingSync(): void {
  registerAuthHooks({
    pushLocalFolders: () => getMeetingSync().pushLocalFoldersToCloud(),
    pullCloudMeetings: async () => {
      await getMeetingSync().retryPendingPushes();
      await getMeetingSync().pullMeetingDataFromCloud();
    },
    flushMeetingsBeforeSignOut: () => getMeetingSync().pushAllDataToCloud(),
  });
}

export interface SettingsSyncPage {
  i18n: { language: string; changeLanguage: (code: string) => Promise<unknown> };
}

let settingsSync: SettingsSync | null = null;

export function getSettingsSync(page: SettingsSyncPage): SettingsSync {
  if (!settingsSync) {
    const services = cloud();
    const systemPrompt = createNativeSystemPrompt();
    settingsSync = new SettingsSync({
      invoke,
      getCurrentUser: async () => {
        const user = await services.account.getCurrentUser();
        return { profile: (user as { profile?: { payload?: unknown } | null }).profile ?? null };
      },
      updateProfile: (userId, payload) => services.account.updateProfile(userId, { payload }),
      openStore: () => load(SYNC_STORE),
      now: () => new Date(),
      newId: () => crypto.randomUUID(),
      appVersion: getAppVersionText,
      userAgent: () => navigator.userAgent,
      salt: services.settings.syncSalt,
      setTimer: (fn, ms) => setTimeout(fn, ms),
      clearTimer: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
      changeLanguage: (language) => void page.i18n.changeLanguage(language),
      currentLanguage: () => page.i18n.language,
      dispatchWindowEvent: (name) => window.dispatchEvent(new Event(name)),
      getSystemPrompt: () => systemPrompt.get(),
      saveSystemPrompt: (prompt) => systemPrompt.save(prompt),
    });
  }
  return settingsSync;
}

// Fills the sign-in state's settings-sync entries.
export function installSettingsSync(page: SettingsSyncPage): void {
  const sync = () => getSettingsSync(page);
  registerAuthHooks({
    pullSettings: (user) => sync().pullSettings(user.uniqueId),
    scheduleSettingsPush: (user) => sync().pushSettingsDebounced(user.uniqueId),
    forceSettingsPush: (user) => sync().forcePushSettings(user.uniqueId),
    cancelSettingsPush: () => sync().cancelPendingSettingsPush(),
  });
}
