// @vitest-environment jsdom
import { act, cleanup, render, waitFor } from '@testing-library/react';
import { MemoryRouter, useLocation } from 'react-router';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { AuthValueProvider, type AuthValue } from '../../session/auth/AuthContext';
import { createDictationBridge } from './api';
import { DictationProvider, useDictation } from './DictationContext';

vi.mock('../../services/ipc', () => ({ invoke: async () => null }));

const CONFIG = {
  enabled: false,
  available: true,
  settings: {
    hotkey: 'F9',
    mode: 'toggle',
    language: 'en',
    mic_device: null,
    screen_context_enabled: false,
    screen_context_exclusions: [],
  },
  widget_position: null,
  onboarding_completed: false,
};

function setup(signedIn: boolean, saveSettings: () => Promise<null> = () => Promise.resolve(null)) {
  const calls: Array<[string, unknown]> = [];
  const handlers = new Map<string, (event: { payload: unknown }) => void>();
  const emitted: string[] = [];
  const bridge = createDictationBridge(
    (command, args) => {
      calls.push([command, args]);
      if (command === 'dictation_set_settings') return saveSettings();
      return Promise.resolve(command === 'dictation_get_config' ? CONFIG : null);
    },
    (name, handler) => {
      handlers.set(name, handler);
      return Promise.resolve(() => handlers.delete(name));
    },
    (name) => {
      emitted.push(name);
      return Promise.resolve();
    },
  );
  const auth = { isAuthenticated: signedIn, user: signedIn ? { id: 'u' } : null } as AuthValue;
  const seen: { path?: string; value?: ReturnType<typeof useDictation> } = {};
  function Probe() {
    const location = useLocation();
    seen.path = location.pathname + location.search;
    seen.value = useDictation();
    return null;
  }
  render(
    <MemoryRouter>
      <AuthValueProvider value={auth}>
        <DictationProvider
          bridge={bridge}
          service={() => ({ backendUrl: 'https://api.example', clientApiKey: 'pk' })}
          accessToken={() => (signedIn ? 'jwt-9' : null)}
        >
          <Probe />
        </DictationProvider>
      </AuthValueProvider>
    </MemoryRouter>,
  );
  return { calls, handlers, emitted, seen };
}

describe('DictationProvider', () => {
  afterEach(cleanup);

  it('hands null credentials over while signed out', async () => {
    const { calls, seen } = setup(false);
    await waitFor(() => expect(seen.value?.loading).toBe(false));
    expect(calls).toContainEqual(['dictation_set_auth', { auth: null }]);
    expect(seen.value?.visible).toBe(true);
  });

  it('hands the signed-in credentials over, follows navigation and merges settings', async () => {
    const { calls, handlers, emitted, seen } = setup(true);
    await waitFor(() => expect(seen.value?.config).not.toBeNull());
    expect(calls).toContainEqual([
      'dictation_set_auth',
      { auth: { backend_url: 'https://api.example', api_key: 'pk', jwt: 'jwt-9' } },
    ]);
    act(() => handlers.get('dictation-navigate')?.({ payload: { target: 'onboarding', step: 2 } }));
    await waitFor(() => expect(seen.path).toBe('/settings?tab=dictation'));
    expect(seen.value?.requestedOnboardingStep).toBe(2);
    act(() =>
      handlers.get('dictation-state')?.({
        payload: { state: 'error', error_kind: 'offline', enabled: true },
      }),
    );
    await waitFor(() => expect(seen.value?.phase).toBe('error'));
    expect(seen.value?.errorKind).toBe('offline');

    await act(() => seen.value!.updateSettings({ mode: 'push_to_talk' }));
    expect(calls).toContainEqual([
      'dictation_set_settings',
      { settings: { ...CONFIG.settings, mode: 'push_to_talk' } },
    ]);
    expect(seen.value?.config?.settings.mode).toBe('push_to_talk');
    expect(emitted).toEqual(['dictation-settings-changed']);
  });

  it('keeps each of two quick changes, and shows the settings as they were after a refusal', async () => {
    const saves: Array<{ resolve: () => void; reject: (error: Error) => void }> = [];
    const { calls, seen } = setup(
      true,
      () => new Promise((resolve, reject) => saves.push({ resolve: () => resolve(null), reject })),
    );
    await waitFor(() => expect(seen.value?.config).not.toBeNull());
    let first!: Promise<void>;
    let second!: Promise<void>;
    act(() => {
      first = seen.value!.updateSettings({ hotkey: 'Alt+Space' });
    });
    await waitFor(() => expect(saves).toHaveLength(1));
    expect(seen.value?.config?.settings.hotkey).toBe('Alt+Space');
    act(() => {
      second = seen.value!.updateSettings({ screen_context_exclusions: ['KeePassXC'] });
    });
    await waitFor(() => expect(saves).toHaveLength(2));
    const saved = calls.filter(([command]) => command === 'dictation_set_settings');
    expect(saved[1]![1]).toEqual({
      settings: {
        ...CONFIG.settings,
        hotkey: 'Alt+Space',
        screen_context_exclusions: ['KeePassXC'],
      },
    });
    await act(async () => {
      saves[0]!.resolve();
      saves[1]!.resolve();
      await Promise.all([first, second]);
    });

    let refused!: Promise<void>;
    act(() => {
      refused = seen.value!.updateSettings({ mode: 'push_to_talk' });
    });
    await waitFor(() => expect(saves).toHaveLength(3));
    expect(seen.value?.config?.settings.mode).toBe('push_to_talk');
    await act(async () => {
      saves[2]!.reject(new Error('Hotkey already in use'));
      await expect(refused).rejects.toThrow('Hotkey already in use');
    });
    expect(seen.value?.config?.settings).toEqual({
      ...CONFIG.settings,
      hotkey: 'Alt+Space',
      screen_context_exclusions: ['KeePassXC'],
    });
  });

  it('keeps a change on screen when a read begun before its save lands after it', async () => {
    const saves: Array<() => void> = [];
    const { calls, handlers, seen } = setup(
      true,
      () => new Promise((resolve) => saves.push(() => resolve(null))),
    );
    await waitFor(() => expect(seen.value?.config).not.toBeNull());
    const reads = () => calls.filter(([command]) => command === 'dictation_get_config').length;
    let first!: Promise<void>;
    act(() => {
      first = seen.value!.updateSettings({ screen_context_exclusions: ['KeePassXC'] });
    });
    await waitFor(() => expect(saves).toHaveLength(1));
    // Another window's "settings changed" reads the stored settings, which predate the save.
    const before = reads();
    act(() => handlers.get('dictation-settings-changed')!({ payload: null }));
    await waitFor(() => expect(reads()).toBe(before + 1));
    await act(async () => {});
    expect(seen.value?.config?.settings.screen_context_exclusions).toEqual(['KeePassXC']);
    let second!: Promise<void>;
    act(() => {
      second = seen.value!.updateSettings({
        screen_context_exclusions: [
          ...seen.value!.config!.settings.screen_context_exclusions,
          'Vault',
        ],
      });
    });
    await waitFor(() => expect(saves).toHaveLength(2));
    const saved = calls.filter(([command]) => command === 'dictation_set_settings');
    expect(saved[1]![1]).toEqual({
      settings: { ...CONFIG.settings, screen_context_exclusions: ['KeePassXC', 'Vault'] },
    });
    await act(async () => {
      saves[0]!();
      saves[1]!();
      await Promise.all([first, second]);
    });
    // With nothing saving, a read shows what is stored.
    act(() => handlers.get('dictation-settings-changed')!({ payload: null }));
    await waitFor(() => expect(seen.value?.config?.settings).toEqual(CONFIG.settings));
  });
});
