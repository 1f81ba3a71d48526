// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { I18nextProvider } from 'react-i18next';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createI18n } from '../../session/i18n';
import { TooltipProvider } from '../../components';
import type { PackService } from './api';
import { LanguagePackPanel } from './LanguagePackPanel';

afterEach(cleanup);
vi.setConfig({ testTimeout: 20_000 });

const english = createI18n({
  storedLanguage: () => 'en',
  storeLanguage: () => {},
  browserLanguage: () => 'en',
  setDocumentLanguage: () => {},
});

type Handlers = Parameters<NonNullable<Parameters<typeof LanguagePackPanel>[0]['listen']>>[1];

function harness(status: string, loaded = false) {
  const calls: string[] = [];
  let handlers: Handlers | null = null;
  const service: PackService = {
    init: async () => void calls.push('init'),
    getModelStatus: async () => status,
    getModelInfo: async () => ({ name: '', status: null, size_bytes: 0, path: '' }),
    isModelLoaded: async () => loaded,
    loadModel: async () => {
      calls.push('load');
      loaded = true;
      return true;
    },
    unloadModel: async () => true,
    downloadModel: async () => void calls.push('download'),
    cancelDownload: async () => void calls.push('cancel'),
  };
  const toast = vi.fn();
  const saveProvider = vi.fn(async () => {});
  const deps = { service, toast, saveProvider, warn: vi.fn() };
  const listen = vi.fn(async (_pack: string, given: Handlers) => {
    handlers = given;
    return () => (handlers = null);
  });
  const view = (language: string) => (
    <I18nextProvider i18n={english}>
      <TooltipProvider>
        <LanguagePackPanel pack="kotoba" language={language} deps={deps} listen={listen} />
      </TooltipProvider>
    </I18nextProvider>
  );
  const rendered = render(view('ja'));
  return {
    calls,
    toast,
    saveProvider,
    handlers: () => handlers,
    switchTo: (language: string) => rendered.rerender(view(language)),
    state: () => document.querySelector('.pack-panel')?.getAttribute('data-state') ?? 'idle',
  };
}

describe('LanguagePackPanel', () => {
  it('downloads a missing pack, follows its events and loads it', async () => {
    const h = harness('Missing');
    await screen.findByText('🇯🇵 Japanese language pack required');
    fireEvent.click(screen.getByRole('button', { name: 'Download Japanese Pack (Free)' }));
    await waitFor(() => expect(h.calls).toContain('download'));
    await waitFor(() => expect(h.handlers()).not.toBeNull());
    act(() => h.handlers()!.progress(50));
    expect(screen.getByText('257 / 513 MB')).toBeTruthy();
    expect(screen.getByText('50%')).toBeTruthy();
    act(() => h.handlers()!.warmupStarted());
    expect(screen.getByText('Optimizing for your device...')).toBeTruthy();
    await act(async () => h.handlers()!.complete());
    await screen.findByText('Japanese transcription ready');
    expect(h.saveProvider).toHaveBeenCalledWith('kotoba');
    expect(h.toast).toHaveBeenCalledWith(
      'success',
      'Japanese transcription ready',
      'Japanese language pack is loaded and ready to use',
    );
  });

  it('tells a failed download in plain words, with a retry', async () => {
    const h = harness('Missing');
    await screen.findByText('🇯🇵 Japanese language pack required');
    fireEvent.click(screen.getByRole('button', { name: 'Download Japanese Pack (Free)' }));
    await waitFor(() => expect(h.handlers()).not.toBeNull());
    const error = 'Insufficient disk space. Need 564 MB, only 100 MB available.';
    act(() => h.handlers()!.error(error));
    expect(screen.getByText('Language pack error')).toBeTruthy();
    expect(screen.getByRole('alert').textContent).toContain(
      'Not enough disk space for the Japanese language pack: it needs 564 MB and only 100 MB ' +
        'are free. Free up some disk space, then try again.',
    );
    expect(screen.getByRole('button', { name: 'Retry' })).toBeTruthy();
    // The notice is the component's own: the raw text reaches it, the view words it.
    expect(h.toast).toHaveBeenCalledWith('error', 'Download failed', error);
  });

  it('loads an available pack on opening and hides when the language moves away', async () => {
    const h = harness('Available');
    await screen.findByText('Japanese transcription ready');
    expect(h.calls).toEqual(['init', 'load']);
    h.switchTo('en');
    await waitFor(() => expect(h.state()).toBe('idle'));
    expect(h.handlers()).toBeNull();
  });

  it('cancels a running download when the language moves away, and shows a corrupted file', async () => {
    const h = harness('Downloading:30');
    await screen.findByText('30%');
    h.switchTo('ko');
    await waitFor(() => expect(h.calls).toContain('cancel'));
    expect(h.state()).toBe('idle');

    cleanup();
    const broken = harness('Corrupted:size: 4 bytes');
    await screen.findByText('Language pack corrupted');
    expect(screen.getByText('Model file is corrupted. Re-download to fix.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Re-download' }));
    await waitFor(() => expect(broken.calls).toContain('download'));
  });
});
