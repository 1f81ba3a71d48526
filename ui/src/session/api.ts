import { invoke as defaultInvoke, type Invoke } from '../services/ipc';

export const LANGUAGE_CHANGED_EVENT = 'language-preference-changed';

// The stored interface language as the native side answers it.
export const getLanguagePreferenceReply = (invoke: Invoke = defaultInvoke): Promise<unknown> =>
  invoke('get_language_preference');

// Stores the interface language without announcing it.
export async function storeLanguagePreference(
  language: string,
  invoke: Invoke = defaultInvoke,
): Promise<void> {
  await invoke('set_language_preference', { language });
}

// The interface language as the native side keeps it; a change is announced on `target`.
export function createLanguagePreference(
  invoke: Invoke = defaultInvoke,
  target?: Pick<EventTarget, 'dispatchEvent'>,
) {
  return {
    async getLanguage(): Promise<string | null> {
      const value = await getLanguagePreferenceReply(invoke);
      return typeof value === 'string' ? value : null;
    },
    async setLanguage(language: string): Promise<void> {
      await storeLanguagePreference(language, invoke);
      (target ?? window).dispatchEvent(
        new CustomEvent(LANGUAGE_CHANGED_EVENT, { detail: { language } }),
      );
    },
  };
}

const appVersionReply = (): Promise<unknown> => defaultInvoke('plugin:app|version');

// The app's version; a reply that is not text is an error.
export async function getAppVersion(): Promise<string> {
  const value = await appVersionReply();
  if (typeof value !== 'string') throw 'plugin:app|version: expected a string';
  return value;
}

// The app's version as text, whatever the reply (the update check and the settings sync
// compare and store it as text).
export const getAppVersionText = async (): Promise<string> => String(await appVersionReply());

// Opens an address in the system's browser.
export const openExternalUrl = (url: string, invoke: Invoke = defaultInvoke): Promise<unknown> =>
  invoke('open_external_url', { url });

// Starts moving the main window with the pointer.
export const startWindowDrag = (): Promise<unknown> =>
  defaultInvoke('plugin:window|start_dragging');

// Removes the school records of this machine (at sign-out).
export const clearSchoolLocalData = (invoke: Invoke = defaultInvoke): Promise<unknown> =>
  invoke('school_sync_clear_local_db');
