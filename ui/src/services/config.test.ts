import { describe, expect, it } from 'vitest';
import { DEFAULT_SETTINGS, loadSettings, parseSettings } from './config';

describe('the service settings document', () => {
  it('takes what it names, drops trailing slashes, and keeps defaults for the rest', () => {
    expect(
      parseSettings({
        backendUrl: 'http://127.0.0.1:9/',
        clientApiKey: 'pk',
        aboutPages: { terms: 'https://t.test' },
        promptServiceUrl: 7,
      }),
    ).toEqual({
      ...DEFAULT_SETTINGS,
      backendUrl: 'http://127.0.0.1:9',
      clientApiKey: 'pk',
      aboutPages: { ...DEFAULT_SETTINGS.aboutPages, terms: 'https://t.test' },
    });
    expect(parseSettings('nonsense')).toEqual(DEFAULT_SETTINGS);
    expect(parseSettings({ syncSalt: 'deployment-salt' }).syncSalt).toBe('deployment-salt');
    expect(DEFAULT_SETTINGS.syncSalt).toBe('pelvarin-vault-mirror-k42');
  });

  it('falls back to the defaults when the document cannot be read', async () => {
    const failing = (async () => new Response('nope', { status: 404 })) as unknown as typeof fetch;
    const warn = console.warn;
    console.warn = () => {};
    try {
      expect(await loadSettings(failing)).toEqual(DEFAULT_SETTINGS);
    } finally {
      console.warn = warn;
    }
    const served = (async () =>
      new Response('{"accountServiceUrl":"https://a.test"}')) as unknown as typeof fetch;
    expect((await loadSettings(served)).accountServiceUrl).toBe('https://a.test');
  });
});
