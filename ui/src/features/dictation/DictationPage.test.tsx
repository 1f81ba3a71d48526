// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { I18nextProvider } from 'react-i18next';
import { MemoryRouter, useLocation } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AuthValueProvider, type AuthValue } from '../../session/auth/AuthContext';
import { createI18n } from '../../session/i18n';
import { TooltipProvider } from '../../components';
import type { RequestOptions } from '../../services/cloudClient';
import { createDictationBridge } from './api';
import { DictationProvider } from './DictationContext';
import { DictationPage } from './DictationPage';
import { DictationService, type DictionaryEntry, type HistoryItem } from './service';

vi.mock('../../services/ipc', () => ({ invoke: async () => null }));

const i18n = createI18n({
  storedLanguage: () => 'en',
  storeLanguage: () => {},
  browserLanguage: () => 'en',
  setDocumentLanguage: () => {},
});

const CONFIG = {
  enabled: true,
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
  onboarding_completed: true,
};

const historyItem = (i: number): HistoryItem => ({
  id: `h${i}`,
  corrected_text: `Dictation number ${i}`,
  app_name: i % 2 ? 'Slack' : null,
  created_at: new Date(2026, 2, 2, 9, 0, 0).toISOString(),
  duration_ms: 3000,
});

// The backend's dictation records in memory; `failing` names the methods and paths that fail.
function fakeBackend(historySize: number) {
  const store = {
    history: Array.from({ length: historySize }, (_, i) => historyItem(i)),
    dictionary: [
      {
        id: 'd1',
        word: 'ACME',
        replacement: null,
        source: 'manual',
        created_at: '2026-02-10T10:00:00Z',
      },
      {
        id: 'd2',
        word: 'kubectl',
        replacement: 'kube control',
        source: 'learned',
        created_at: '2026-02-10T10:00:00Z',
      },
    ] as DictionaryEntry[],
    failing: new Set<string>(),
    requests: [] as string[],
  };
  const service = new DictationService(async (path: string, options?: RequestOptions) => {
    const method = options?.method ?? 'GET';
    store.requests.push(`${method} ${path}`);
    if (store.failing.has(`${method} ${path}`)) throw new Error('backend down');
    if (path === '/dictation/history') {
      const { limit, offset } = options!.params as { limit: number; offset: number };
      const more = offset + limit < store.history.length;
      return {
        items: store.history.slice(offset, offset + limit),
        has_more: more,
        next_offset: more ? offset + limit : null,
      };
    }
    if (method === 'DELETE' && path.startsWith('/dictation/history/')) {
      const id = decodeURIComponent(path.split('/').pop()!);
      store.history = store.history.filter((item) => item.id !== id);
      return undefined;
    }
    if (path === '/dictation/dictionary' && method === 'GET') return store.dictionary;
    if (path === '/dictation/dictionary') {
      const [entry] = (options!.body as { entries: Array<{ word: string }> }).entries;
      return { entries: [{ id: 'new', ...entry, created_at: '', deleted_at: null }] };
    }
    return undefined;
  });
  return { store, service };
}

function setup({
  signedIn = true,
  configFails = false,
  failing = [] as string[],
  historySize = 3,
} = {}) {
  const backend = fakeBackend(historySize);
  for (const request of failing) backend.store.failing.add(request);
  const handlers = new Map<string, (event: { payload: unknown }) => void>();
  const bridge = createDictationBridge(
    (command) => {
      if (command === 'dictation_get_config')
        return configFails ? Promise.reject(new Error('no')) : Promise.resolve(CONFIG);
      return Promise.resolve(null);
    },
    (name, handler) => {
      handlers.set(name, handler);
      return Promise.resolve(() => handlers.delete(name));
    },
    () => Promise.resolve(),
  );
  const auth = { isAuthenticated: signedIn, user: signedIn ? { id: 'u' } : null } as AuthValue;
  const seen: { path?: string } = {};
  function Location() {
    const location = useLocation();
    seen.path = location.pathname;
    return null;
  }
  render(
    <I18nextProvider i18n={i18n}>
      <MemoryRouter initialEntries={['/dictation']}>
        <TooltipProvider>
          <AuthValueProvider value={auth}>
            <DictationProvider bridge={bridge} accessToken={() => null}>
              <Location />
              <DictationPage service={backend.service} bridge={bridge} />
            </DictationProvider>
          </AuthValueProvider>
        </TooltipProvider>
      </MemoryRouter>
    </I18nextProvider>,
  );
  const emit = (name: string, payload: unknown) => act(() => handlers.get(name)?.({ payload }));
  return { ...backend, emit, seen };
}

const items = () => screen.queryAllByTestId('history-item');

describe('DictationPage', { timeout: 60_000 }, () => {
  beforeEach(() => vi.spyOn(console, 'warn').mockImplementation(() => {}));
  afterEach(() => {
    cleanup();
    vi.restoreAllMocks();
  });

  it('shows only the sign-in note while signed out, and leaves for "/" without a configuration', async () => {
    setup({ signedIn: false });
    await screen.findByTestId('dictation-page-signed-out');
    expect(screen.queryByRole('tablist')).toBeNull();
    cleanup();

    const { seen } = setup({ configFails: true });
    await waitFor(() => expect(seen.path).toBe('/'));
    expect(screen.queryByTestId('dictation-page')).toBeNull();
  });

  it(
    'pages, searches, adds live dictations once and restores a failed delete',
    { timeout: 60_000 },
    async () => {
      const { store, emit } = setup({ historySize: 60 });
      await waitFor(() => expect(items()).toHaveLength(50), { timeout: 5000 });
      // The tabs report their counts after their own loads, so the badges may follow the rows.
      await waitFor(() => {
        expect(screen.getByTestId('tab-history').textContent).toBe('History50');
        expect(screen.getByTestId('tab-dictionary').textContent).toBe('Dictionary2');
      });

      // A search hides the older-pages button; clearing it shows the button again.
      fireEvent.change(screen.getByTestId('history-search'), { target: { value: ' SLACK ' } });
      expect(items()).toHaveLength(25);
      expect(screen.queryByTestId('history-load-more')).toBeNull();
      fireEvent.change(screen.getByTestId('history-search'), { target: { value: 'nothing' } });
      expect(screen.getByTestId('history-empty').textContent).toBe(
        'No dictations matching “nothing”.',
      );
      fireEvent.change(screen.getByTestId('history-search'), { target: { value: '' } });
      fireEvent.click(screen.getByTestId('history-load-more'));
      await waitFor(() => expect(items()).toHaveLength(60));
      expect(screen.queryByTestId('history-load-more')).toBeNull();

      // A finished dictation: the newest ten are read again, only the new one is added.
      store.history.unshift({ ...historyItem(99), corrected_text: 'Fresh words here' });
      emit('dictation-done', { text: 'Fresh words here', raw_fallback: false, injected: true });
      await waitFor(() => expect(items()).toHaveLength(61));
      expect(store.requests).toContain('GET /dictation/history');
      const first = items()[0]!;
      expect(within(first).getByTestId('history-time').textContent).toBe('Just now');
      expect(first.textContent).toContain('3 words');
      expect(new Set(items().map((row) => row.textContent)).size).toBe(61);

      store.failing.add('DELETE /dictation/history/h99');
      fireEvent.click(within(first).getByTestId('history-delete'));
      expect(items()).toHaveLength(60);
      await waitFor(() => expect(items()).toHaveLength(61));
      expect(console.warn).toHaveBeenCalledWith('[dictation] delete failed:', expect.any(Error));
    },
  );

  it('clears the history after asking, then reloads it', async () => {
    const { store } = setup();
    await waitFor(() => expect(items()).toHaveLength(3));
    fireEvent.click(screen.getByTestId('history-clear-all'));
    const dialog = await screen.findByTestId('history-clear-dialog');
    expect(dialog.textContent).toContain(
      "Delete your entire dictation history? This can't be undone.",
    );
    fireEvent.click(within(dialog).getByRole('button', { name: 'Delete' }));
    await waitFor(() =>
      expect(store.requests.filter((r) => r.startsWith('DELETE'))).toHaveLength(3),
    );
    await waitFor(() => expect(screen.getByTestId('history-empty')).toBeTruthy());
    expect(screen.queryByTestId('history-clear-all')).toBeNull();
  });

  it('replaces a word listed in another case and restores a failed forget', async () => {
    const { store } = setup();
    fireEvent.mouseDown(await screen.findByTestId('tab-dictionary'));
    await waitFor(() => expect(screen.getAllByTestId('dictionary-chip')).toHaveLength(1));
    const add = screen.getByTestId('dictionary-add');
    fireEvent.change(add, { target: { value: '  acme ' } });
    fireEvent.keyDown(add, { key: 'Enter' });
    expect((add as HTMLInputElement).value).toBe('');
    await waitFor(() =>
      expect(screen.getAllByTestId('dictionary-chip').map((c) => c.textContent)).toEqual(['acme']),
    );

    const learned = screen.getByTestId('learned-entry');
    expect(learned.textContent).toBe('kube controlcorrected from “kubectl” · Feb 10Forget');
    store.failing.add('DELETE /dictation/dictionary/d2');
    fireEvent.click(within(learned).getByRole('button', { name: 'Forget' }));
    expect(screen.queryByTestId('learned-entry')).toBeNull();
    await screen.findByTestId('learned-entry');
    expect(console.warn).toHaveBeenCalledWith(
      '[dictation] delete entry failed:',
      expect.any(Error),
    );
  });

  it('says the account is out of reach when the history or the dictionary cannot load', async () => {
    setup({ failing: ['GET /dictation/history', 'GET /dictation/dictionary'] });
    const unreachable =
      "Couldn't reach your Murna account right now. Check your connection and try again.";
    await waitFor(() => expect(screen.getAllByText(unreachable)).toHaveLength(2));
    expect(screen.getByTestId('tab-history').textContent).toBe('History');
    expect(console.warn).toHaveBeenCalledWith(
      '[dictation] history load failed:',
      expect.any(Error),
    );
  });
});
