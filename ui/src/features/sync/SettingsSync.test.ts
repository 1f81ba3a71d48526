import { execFileSync } from 'node:child_process';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { Store } from '../../services/store';
import {
  DEFAULT_SYNC_SALT,
  LAST_SYNC_KEY,
  PUSH_DEBOUNCE_MS,
  SettingsSync,
  isValidDocument,
  normalizeDictionary,
} from './SettingsSync';

// An "enc:" value made outside the page, the way another device's build wrote them.
function encryptWithPython(userId: string, secret: string): string {
  const script = `
import base64, os, sys
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
user, salt, secret = sys.argv[1:4]
key = PBKDF2HMAC(algorithm=hashes.SHA256(), length=32, salt=salt.encode(), iterations=100000).derive(user.encode())
iv = os.urandom(12)
print("enc:" + base64.b64encode(iv + AESGCM(key).encrypt(iv, secret.encode(), None)).decode())
`;
  const python = process.env.MURNAVEL_PYTHON || '/usr/bin/python3';
  return execFileSync(python, ['-c', script, userId, DEFAULT_SYNC_SALT, secret]).toString().trim();
}

function memoryStore(initial: Record<string, unknown> = {}) {
  const data: Record<string, unknown> = { ...initial };
  return {
    data,
    store: {
      get: async (k: string) => data[k],
      set: async (k: string, v: unknown) => {
        data[k] = v;
      },
      save: async () => {},
    } as unknown as Store,
  };
}

const doc = (lastSyncedAt: string, settings: Record<string, unknown> = {}) => ({
  version: 1,
  lastSyncedAt,
  syncedFrom: { deviceId: 'other', platform: 'macos', appVersion: '1.0.0' },
  settings: {
    llm: { provider: 'claude', model: 'sonnet' },
    transcription: { provider: 'parakeet', model: 'parakeet-tdt-0.6b-v3-int8' },
    ...settings,
  },
  customContent: {},
});

describe('SettingsSync', () => {
  let calls: Array<[string, unknown]>;
  let files: ReturnType<typeof memoryStore>;
  let payload: unknown;
  let profileUpdates: unknown[];
  let timers: Array<() => void>;
  let sync: SettingsSync;

  beforeEach(() => {
    for (const level of ['log', 'warn', 'error'] as const)
      vi.spyOn(console, level).mockImplementation(() => {});
    calls = [];
    files = memoryStore();
    payload = null;
    profileUpdates = [];
    timers = [];
    const answers: Record<string, unknown> = {
      api_get_model_config: { provider: 'openai', model: 'gpt', apiKey: 'sk-local-secret' },
      api_get_api_key: 'sk-local-secret',
      api_get_transcript_config: { provider: 'deepgram', model: 'nova', apiKey: 'dg-secret' },
      template_list_all: [],
      api_get_cleaning_config: { enabled: true, dictionary: [] },
    };
    sync = new SettingsSync({
      invoke: async (command, args) => {
        calls.push([command, args]);
        return answers[command] ?? null;
      },
      getCurrentUser: async () => ({ profile: { payload } }),
      updateProfile: async (_id, document) => {
        profileUpdates.push(document);
      },
      openStore: async () => files.store,
      now: () => new Date('2026-05-01T00:00:00.000Z'),
      newId: () => 'device-1',
      appVersion: async () => '1.5.19',
      userAgent: () => 'Mozilla/5.0 (X11; Linux x86_64)',
      salt: DEFAULT_SYNC_SALT,
      setTimer: (fn) => timers.push(fn),
      clearTimer: (handle) => {
        timers[(handle as number) - 1] = () => {};
      },
      changeLanguage: () => {},
      currentLanguage: () => 'en',
      dispatchWindowEvent: () => {},
      getSystemPrompt: async () => null,
      saveSystemPrompt: async () => {},
    });
  });

  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

  it('debounces pushes and sends no provider key', async () => {
    sync.pushSettingsDebounced('u1');
    sync.pushSettingsDebounced('u1');
    timers.forEach((fire) => fire());
    await settle();
    await settle();
    expect(profileUpdates).toHaveLength(1);
    const text = JSON.stringify(profileUpdates[0]);
    expect(text).not.toContain('secret');
    expect((profileUpdates[0] as { settings: { apiKeys: unknown } }).settings.apiKeys).toEqual({});
    expect((profileUpdates[0] as { syncedFrom: unknown }).syncedFrom).toEqual({
      deviceId: 'device-1',
      platform: 'linux',
      appVersion: '1.5.19',
    });
    expect(PUSH_DEBOUNCE_MS).toBe(2000);
  });

  it('applies only a newer valid document, queued behind a forced push', async () => {
    payload = { version: 2 };
    expect(await sync.pullSettings('u1')).toBe(false);
    files.data[LAST_SYNC_KEY] = '2026-04-01T00:00:00.000Z';
    payload = doc('2026-04-01T00:00:00Z');
    expect(await sync.pullSettings('u1')).toBe(false);
    expect(profileUpdates).toHaveLength(1); // the local document went up instead

    payload = doc('2026-04-02T00:00:00+00:00');
    const forced = sync.forcePushSettings('u1');
    const pulled = sync.pullSettings('u1');
    await forced;
    // The forced push set the cursor to its own time, so the pulled document is older now.
    expect(await pulled).toBe(false);
    expect(files.data[LAST_SYNC_KEY]).toBe('2026-05-01T00:00:00.000Z');
  });

  it('decrypts keys written by another device and applies plain ones', async () => {
    const encrypted = encryptWithPython('user-42', 'gsk-from-other-device');
    payload = doc('2026-04-02T00:00:00Z', {
      apiKeys: { groq: encrypted, openai: 'sk-plain', anthropic: 'enc:broken' },
    });
    expect(await sync.pullSettings('user-42')).toBe(true);
    const saved = calls.filter(([c]) => c === 'api_save_api_key_only').map(([, a]) => a);
    expect(saved).toEqual([
      { provider: 'groq', apiKey: 'gsk-from-other-device', authToken: null },
      { provider: 'openai', apiKey: 'sk-plain', authToken: null },
    ]);
    expect(files.data[LAST_SYNC_KEY]).toBe('2026-04-02T00:00:00Z');
  });

  it('validates the document shape', () => {
    expect(isValidDocument(doc('t'))).toBe(true);
    expect(isValidDocument({ ...doc('t'), settings: { cleaning: null } })).toBe(false);
    expect(isValidDocument({ ...doc('t'), settings: { cleaning: { dictionary: 'x' } } })).toBe(
      false,
    );
    expect(isValidDocument({ ...doc('t'), customContent: { templates: {} } })).toBe(false);
    expect(isValidDocument({ ...doc('t'), settings: { llm: [] } })).toBe(false);
  });

  it('normalises the dictionary', () => {
    const lines = [
      '  Kubernetes ',
      '',
      'k8s -> Kubernetes',
      ' -> nothing',
      'KUBERNETES',
      'gpt->',
      'a -> b -> c',
    ];
    expect(normalizeDictionary(lines)).toEqual([
      'Kubernetes',
      'k8s -> Kubernetes',
      'gpt',
      'a -> b -> c',
    ]);
    expect(normalizeDictionary(Array.from({ length: 600 }, (_, i) => `w${i}`))).toHaveLength(500);
  });
});
