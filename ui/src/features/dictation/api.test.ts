import { describe, expect, it } from 'vitest';
import { authFor, createDictationBridge, navigationTarget } from './api';

function fakeBridge() {
  const calls: Array<[string, unknown]> = [];
  const emitted: Array<[string, unknown]> = [];
  const handlers = new Map<string, (event: { payload: unknown }) => void>();
  const bridge = createDictationBridge(
    (command, args) => {
      calls.push([command, args]);
      return Promise.resolve(null);
    },
    (name, handler) => {
      handlers.set(name, handler);
      return Promise.resolve(() => handlers.delete(name));
    },
    (name, payload) => {
      emitted.push([name, payload]);
      return Promise.resolve();
    },
  );
  return { bridge, calls, emitted, handlers };
}

describe('dictation bridge', () => {
  it('calls each command with its argument keys', async () => {
    const { bridge, calls } = fakeBridge();
    await bridge.setEnabled(true);
    await bridge.pause(60);
    await bridge.setAuth(null);
    await bridge.setWidgetPosition({ x: 1, y: 2 });
    await bridge.toggle();
    expect(calls).toEqual([
      ['dictation_set_enabled', { enabled: true }],
      ['dictation_pause', { minutes: 60 }],
      ['dictation_set_auth', { auth: null }],
      ['dictation_set_widget_position', { position: { x: 1, y: 2 } }],
      ['dictation_toggle', undefined],
    ]);
  });

  it('hands event payloads on and emits between windows', async () => {
    const { bridge, emitted, handlers } = fakeBridge();
    const states: unknown[] = [];
    const stop = await bridge.onState((payload) => states.push(payload));
    handlers.get('dictation-state')?.({ payload: { state: 'listening', enabled: true } });
    expect(states).toEqual([{ state: 'listening', enabled: true }]);
    stop();
    expect(handlers.has('dictation-state')).toBe(false);
    await bridge.navigate({ target: 'onboarding', step: 2 });
    await bridge.settingsChanged();
    expect(emitted).toEqual([
      ['dictation-navigate', { target: 'onboarding', step: 2 }],
      ['dictation-settings-changed', null],
    ]);
  });
});

describe('credentials hand-over', () => {
  const service = { backendUrl: 'https://api.example', clientApiKey: 'pk_1' };
  it('is null when signed out or without a token', () => {
    expect(authFor(false, 'token', service)).toBeNull();
    expect(authFor(true, null, service)).toBeNull();
    expect(authFor(true, '', service)).toBeNull();
  });
  it('carries the backend, the client key and the token when signed in', () => {
    expect(authFor(true, 'jwt-1', service)).toEqual({
      backend_url: 'https://api.example',
      api_key: 'pk_1',
      jwt: 'jwt-1',
    });
  });
});

describe('navigation targets', () => {
  it.each([
    [{ target: 'settings' }, { path: '/settings?tab=dictation', onboardingStep: null }],
    [{ target: 'onboarding' }, { path: '/settings?tab=dictation', onboardingStep: 0 }],
    [
      { target: 'onboarding', step: 3 },
      { path: '/settings?tab=dictation', onboardingStep: 3 },
    ],
    [{ target: 'dictation' }, { path: '/dictation', onboardingStep: null }],
    [{ target: 'elsewhere' }, null],
  ])('%j', (payload, expected) => {
    expect(navigationTarget(payload)).toEqual(expected);
  });
});
