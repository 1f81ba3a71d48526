import { describe, expect, it, vi } from 'vitest';
import {
  chooseInterfaceLanguage,
  loadPreferences,
  openRecordingsFolder,
} from './preferenceSettings';

const log = () => ({ log: vi.fn(), error: vi.fn() });

describe('loading the General tab', () => {
  it.each([
    ['on', async () => ({ notification_preferences: { show_recording_started: true } }), 'true'],
    ['off', async () => ({ notification_preferences: { show_recording_started: false } }), 'false'],
    ['unreadable', () => Promise.reject('no settings row'), 'false'],
  ])(
    'notifications %s: preferences_viewed says %s',
    async (_, getNotificationSettings, enabled) => {
      const track = vi.fn();
      const loaded = await loadPreferences({
        getNotificationSettings,
        invoke: async () => '/home/u/Videos/Murnavel',
        track,
        log: log(),
      });
      expect(track).toHaveBeenCalledWith('preferences_viewed', { notifications_enabled: enabled });
      expect(loaded.recordingsPath).toBe('/home/u/Videos/Murnavel');
    },
  );

  it('an unreadable recordings path leaves the path unset, and the tab still reports', async () => {
    const track = vi.fn();
    const logs = log();
    const loaded = await loadPreferences({
      getNotificationSettings: async () => ({}),
      invoke: () => Promise.reject('no videos folder'),
      track,
      log: logs,
    });
    expect(loaded.recordingsPath).toBeNull();
    expect(logs.error).toHaveBeenCalledWith('Failed to load preferences:', 'no videos folder');
    expect(track).toHaveBeenCalledOnce();
  });
});

describe('choosing the interface language', () => {
  function deps(setLanguage: (code: string) => Promise<void>) {
    return {
      preferences: { setLanguage: vi.fn(setLanguage) },
      changeLanguage: vi.fn(async () => undefined),
      track: vi.fn(),
      syncSettingsToCloud: vi.fn(),
      log: { error: vi.fn() },
    };
  }

  it('stores it, switches the page, reports it and synchronises, every time', async () => {
    const d = deps(async () => undefined);
    expect(await chooseInterfaceLanguage('de', d)).toBe(true);
    expect(await chooseInterfaceLanguage('de', d)).toBe(true);
    expect(d.changeLanguage).toHaveBeenCalledWith('de');
    expect(d.track).toHaveBeenCalledTimes(2);
    expect(d.track).toHaveBeenCalledWith('ui_language_changed', { language: 'de' });
    expect(d.syncSettingsToCloud).toHaveBeenCalledTimes(2);
  });

  it('a failed store changes nothing and sends nothing', async () => {
    const d = deps(() => Promise.reject('database is locked'));
    expect(await chooseInterfaceLanguage('fr', d)).toBe(false);
    expect(d.changeLanguage).not.toHaveBeenCalled();
    expect(d.track).not.toHaveBeenCalled();
    expect(d.syncSettingsToCloud).not.toHaveBeenCalled();
    expect(d.log.error).toHaveBeenCalledWith(
      '[PreferenceSettings] setLanguage failed:',
      'database is locked',
    );
  });
});

describe('opening the recordings folder', () => {
  it.each([
    ['opens', async () => null, true],
    ['fails', () => Promise.reject('xdg-open failed'), false],
  ])('when it %s, the event is sent: %s', async (_, invoke, sent) => {
    const track = vi.fn();
    const logs = { error: vi.fn() };
    await openRecordingsFolder({ invoke, track, log: logs });
    expect(track.mock.calls.length > 0).toBe(sent);
    if (sent)
      expect(track).toHaveBeenCalledWith('storage_folder_opened', { folder_type: 'recordings' });
    else
      expect(logs.error).toHaveBeenCalledWith(
        'Failed to open recordings folder:',
        'xdg-open failed',
      );
  });
});
