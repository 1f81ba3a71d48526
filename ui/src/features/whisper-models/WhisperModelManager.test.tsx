// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { I18nextProvider } from 'react-i18next';
import { afterEach, describe, expect, it } from 'vitest';
import { createI18n } from '../../session/i18n';
import type { WhisperModelService } from './api';
import type { ModelInfo } from './types';
import { WhisperModelManager } from './WhisperModelManager';

const i18n = createI18n({
  storedLanguage: () => 'en',
  storeLanguage: () => {},
  browserLanguage: () => null,
  setDocumentLanguage: () => {},
});

function catalogue(statuses: Record<string, ModelInfo['status']>): ModelInfo[] {
  return ['tiny', 'base', 'small', 'large-v3-turbo', 'medium-q5_0'].map((name) => ({
    name,
    path: `/m/ggml-${name}.bin`,
    size_mb: name === 'large-v3-turbo' ? 1620 : 142,
    accuracy: 'Good',
    speed: 'Fast',
    status: statuses[name] ?? 'Missing',
    description: '',
  }));
}

function harness(initial: ModelInfo[]) {
  const handlers = new Map<string, (event: { payload: unknown }) => void>();
  const calls: string[] = [];
  let resolveDownload: (() => void) | null = null;
  const service = {
    whisperInit: async () => void calls.push('init'),
    whisperGetAvailableModels: async () => initial,
    whisperDownloadModel: (name: string) => {
      calls.push(`download ${name}`);
      return new Promise<void>((resolve) => (resolveDownload = resolve));
    },
    whisperCancelDownload: async (name: string) => void calls.push(`cancel ${name}`),
    whisperDeleteCorruptedModel: async (name: string) => {
      calls.push(`delete ${name}`);
      return `Successfully deleted model '${name}'`;
    },
  } as unknown as WhisperModelService;
  const listen = async (event: string, handler: (event: { payload: unknown }) => void) => {
    handlers.set(event, handler);
    return () => handlers.delete(event);
  };
  const items = new Map<string, string>();
  const storage = {
    getItem: (key: string) => items.get(key) ?? null,
    setItem: (key: string, value: string) => void items.set(key, value),
  };
  const emit = (event: string, payload: unknown) => act(() => handlers.get(event)?.({ payload }));
  let clock = 0;
  const view = render(
    <I18nextProvider i18n={i18n}>
      <WhisperModelManager service={service} listen={listen} storage={storage} now={() => clock} />
    </I18nextProvider>,
  );
  return {
    view,
    calls,
    emit,
    items,
    tick: (ms: number) => (clock += ms),
    finishDownload: () => act(() => resolveDownload?.()),
    handlers,
  };
}

const rowOf = (name: string) => document.querySelector(`[data-model="${name}"]`) as HTMLElement;

afterEach(cleanup);

describe('WhisperModelManager', () => {
  it('lists recommended models first and follows a download to the end', async () => {
    const h = harness(catalogue({ base: 'Available' }));
    await screen.findByText('Small');
    const names = [...document.querySelectorAll('[data-model]')].map((e) =>
      e.getAttribute('data-model'),
    );
    expect(names).toEqual(['base', 'small', 'large-v3-turbo', 'tiny', 'medium-q5_0']);
    expect(within(rowOf('base')).getByText('Recommended')).toBeTruthy();
    expect(within(rowOf('large-v3-turbo')).getByText(/1\.6 GB/)).toBeTruthy();
    expect(within(rowOf('medium-q5_0')).getByText('Balanced')).toBeTruthy();
    await waitFor(() => expect(h.handlers.has('model-download-progress')).toBe(true));

    fireEvent.click(within(rowOf('small')).getByText('Download'));
    expect(h.calls).toContain('download small');
    expect(JSON.parse(h.items.get('downloading-models') ?? '[]')).toEqual(['small']);
    const bar = () =>
      Number(within(rowOf('small')).getByRole('progressbar').getAttribute('aria-valuenow'));
    expect(bar()).toBe(0);
    h.emit('model-download-progress', { modelName: 'small', progress: 10 });
    expect(bar()).toBe(10);
    h.tick(100);
    h.emit('model-download-progress', { modelName: 'small', progress: 12 });
    expect(bar()).toBe(10); // throttled
    h.tick(301);
    h.emit('model-download-progress', { modelName: 'small', progress: 13 });
    expect(bar()).toBe(13);
    h.emit('model-download-complete', { modelName: 'small' });
    h.finishDownload();
    expect(within(rowOf('small')).getByText('Ready')).toBeTruthy();
    expect(JSON.parse(h.items.get('downloading-models') ?? '[]')).toEqual([]);
  });

  it('cancels and deletes', async () => {
    const h = harness(catalogue({ base: 'Available' }));
    await screen.findByText('Small');
    fireEvent.click(within(rowOf('tiny')).getByText('Download'));
    fireEvent.click(within(rowOf('tiny')).getByText('Cancel'));
    await waitFor(() => expect(within(rowOf('tiny')).getByText('Download')).toBeTruthy());
    expect(h.calls).toContain('cancel tiny');
    fireEvent.click(within(rowOf('base')).getByText('Delete'));
    await waitFor(() => expect(h.calls).toContain('delete base'));
  });

  it('shows a failed download with its error and a retry', async () => {
    const h = harness(catalogue({}));
    await screen.findByText('Small');
    await waitFor(() => expect(h.handlers.has('model-download-error')).toBe(true));
    fireEvent.click(within(rowOf('base')).getByText('Download'));
    h.emit('model-download-error', {
      modelName: 'base',
      error: 'Download failed with status: 404 Not Found',
    });
    expect(
      within(rowOf('base')).getByText(
        "The model server doesn't have base (it answered 404 Not Found).",
      ),
    ).toBeTruthy();
    expect(within(rowOf('base')).queryByText(/Download failed with status/)).toBeNull();
    expect(within(rowOf('base')).getByText('Retry')).toBeTruthy();
    expect(screen.getByRole('status').textContent).toContain(
      'Downloading base failed: The model server doesn',
    );
  });
});
