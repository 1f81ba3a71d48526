// @vitest-environment jsdom
import { cleanup, configure, render, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { LocalAiApi } from './api';
import { LocalAiPreload, resetPreloadForTests } from './LocalAiPreload';

function fakeApi(language: string | null = 'en') {
  const calls: string[] = [];
  const api: LocalAiApi = {
    setCloudRouteActive: vi.fn(async (active: boolean) => {
      calls.push(`route ${active}`);
    }),
    getLanguagePreference: vi.fn(async () => language),
    preloadLocalTranscriptionModel: vi.fn(async () => {
      calls.push('speech');
      throw 'Command preload_local_transcription_model not found';
    }),
    ensureLlmReadyForLanguage: vi.fn(async (l: string) => {
      calls.push(`llm ${l}`);
    }),
  };
  return { api, calls };
}

let online = true;
const log = { log: vi.fn(), warn: vi.fn() };

beforeEach(() => {
  resetPreloadForTests();
  online = true;
});
afterEach(cleanup);
// The first render in a fresh page is slow on a loaded machine.
vi.setConfig({ testTimeout: 20_000 });
configure({ asyncUtilTimeout: 5_000 });

describe('LocalAiPreload', () => {
  it('signed out: reports the local route and preloads both models once', async () => {
    const { api, calls } = fakeApi('');
    const view = render(
      <LocalAiPreload authReady signedIn={false} api={api} isOnline={() => online} log={log} />,
    );
    await waitFor(() => expect(calls).toContain('llm en'));
    expect(calls).toContain('speech');
    expect(calls.filter((c) => c.startsWith('route'))).toEqual(['route false', 'route false']);
    expect(log.log).toHaveBeenCalledWith(
      '[LocalAiPreload] transcription: preload local (not authenticated); AI assistant: preload local (not authenticated)',
    );
    await waitFor(() =>
      expect(log.warn).toHaveBeenCalledWith(
        '[LocalAiPreload] transcription preload failed (loads on first recording):',
        'Command preload_local_transcription_model not found',
      ),
    );
    view.unmount();
    render(
      <LocalAiPreload authReady signedIn={false} api={api} isOnline={() => online} log={log} />,
    );
    await waitFor(() => expect(calls.filter((c) => c === 'speech')).toHaveLength(1));
  });

  it('waits for the sign-in state, then follows the connection', async () => {
    const { api, calls } = fakeApi('pt-BR');
    const view = render(
      <LocalAiPreload authReady={false} signedIn api={api} isOnline={() => online} log={log} />,
    );
    expect(calls).toEqual([]);
    view.rerender(
      <LocalAiPreload authReady signedIn api={api} isOnline={() => online} log={log} />,
    );
    await waitFor(() => expect(calls).toContain('route true'));
    expect(calls).not.toContain('speech');
    expect(calls.some((c) => c.startsWith('llm'))).toBe(false);

    calls.length = 0;
    online = false;
    window.dispatchEvent(new Event('offline'));
    online = true;
    window.dispatchEvent(new Event('online'));
    expect(calls).toEqual(['route false', 'route true']);

    calls.length = 0;
    view.unmount();
    window.dispatchEvent(new Event('offline'));
    expect(calls).toEqual([]);
  });

  it('does nothing in the cloud edition', async () => {
    const { api, calls } = fakeApi();
    render(<LocalAiPreload authReady signedIn api={api} cloudEdition log={log} />);
    await new Promise((resolve) => setTimeout(resolve, 10));
    expect(calls).toEqual([]);
  });
});
