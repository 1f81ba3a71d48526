// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { I18nextProvider } from 'react-i18next';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createI18n } from '../../session/i18n';
import { TooltipProvider } from '../../components';
import type { ParakeetModelInfo } from './api';
import { ParakeetModelManager, type ParakeetManagerService } from './ParakeetModelManager';

const i18n = createI18n({
  storedLanguage: () => 'en',
  storeLanguage: () => {},
  browserLanguage: () => null,
  setDocumentLanguage: () => {},
});

const V3 = 'parakeet-tdt-0.6b-v3-int8';
const V2 = 'parakeet-tdt-0.6b-v2-int8';

function model(name: string, status: ParakeetModelInfo['status']): ParakeetModelInfo {
  return {
    name,
    path: `/models/parakeet/${name}`,
    size_mb: name === V3 ? 670 : 640,
    quantization: 'Int8',
    speed: '',
    status,
    description: '',
  };
}

afterEach(cleanup);
vi.setConfig({ testTimeout: 20_000 });

function harness(list: ParakeetModelInfo[], failInit = false) {
  const handlers = new Map<string, (event: { payload: unknown }) => void>();
  const calls: string[] = [];
  let models = list;
  const service: ParakeetManagerService = {
    init: async () => {
      calls.push('init');
      if (failInit) throw 'Parakeet engine not initialized';
    },
    getAvailableModels: async () => models,
    downloadModel: async (name) => void calls.push(`download ${name}`),
    cancelDownload: async (name) => void calls.push(`cancel ${name}`),
    deleteCorruptedModel: async (name) => {
      calls.push(`delete ${name}`);
      models = models.map((m) => (m.name === name ? { ...m, status: 'Missing' } : m));
      return `Successfully deleted Parakeet model '${name}'`;
    },
  };
  const listen = async (event: string, handler: (event: { payload: unknown }) => void) => {
    handlers.set(event, handler);
    return () => handlers.delete(event);
  };
  const notices = { success: vi.fn(), error: vi.fn(), info: vi.fn() };
  const selections: Array<string | null> = [];
  const saved: string[] = [];
  let clock = 0;
  render(
    <I18nextProvider i18n={i18n}>
      <TooltipProvider>
        <ParakeetModelManager
          service={service}
          listen={listen}
          notices={notices}
          onSelect={(name) => selections.push(name)}
          save={async (name) => void saved.push(name)}
          now={() => clock}
        />
      </TooltipProvider>
    </I18nextProvider>,
  );
  const emit = (event: string, payload: unknown) => act(() => handlers.get(event)?.({ payload }));
  return {
    calls,
    notices,
    selections,
    saved,
    handlers,
    emit,
    tick: (ms: number) => (clock += ms),
  };
}

const card = (name: string) =>
  document.querySelector(`[data-parakeet-model="${name}"]`) as HTMLElement;

describe('ParakeetModelManager', () => {
  it('lists v3 first, picks the downloaded model and follows a download to the end', async () => {
    const h = harness([model(V2, 'Available'), model(V3, 'Missing')]);
    await screen.findByText('Lightning');
    const order = [...document.querySelectorAll('[data-parakeet-model]')].map((e) =>
      e.getAttribute('data-parakeet-model'),
    );
    expect(order).toEqual([V3, V2]);
    expect(within(card(V3)).getByText('Recommended')).toBeTruthy();
    expect(h.selections).toEqual([V2]);
    expect(h.saved).toEqual([]);
    expect(screen.getByText('Using Compact for transcription')).toBeTruthy();
    await waitFor(() => expect(h.handlers.size).toBe(3));

    fireEvent.click(within(card(V3)).getByText('Download'));
    expect(h.calls).toContain(`download ${V3}`);
    expect(h.notices.info).toHaveBeenCalledWith('Downloading Lightning... Grab a coffee!');
    const bar = () =>
      Number(within(card(V3)).getByRole('progressbar').getAttribute('aria-valuenow'));
    expect(bar()).toBe(0);
    h.emit('parakeet-model-download-progress', { modelName: V3, progress: 40 });
    expect(bar()).toBe(40);
    h.tick(100);
    h.emit('parakeet-model-download-progress', { modelName: V3, progress: 42 });
    expect(bar()).toBe(40); // throttled
    expect(within(card(V3)).getByText('268MB / 670MB')).toBeTruthy();
    h.emit('parakeet-model-download-complete', { modelName: V3 });
    expect(within(card(V3)).getByText('Ready')).toBeTruthy();
    expect(h.notices.success).toHaveBeenCalledWith('⚡ Lightning is ready to go! ✓');
    expect(h.selections).toEqual([V2, V3]);
    expect(h.saved).toEqual([V3]);
  });

  it('cancels, shows a failed download with a retry, and deletes', async () => {
    const h = harness([model(V3, 'Missing'), model(V2, 'Available')]);
    await screen.findByText('Lightning');
    await waitFor(() => expect(h.handlers.size).toBe(3));
    fireEvent.click(within(card(V3)).getByText('Download'));
    fireEvent.click(within(card(V3)).getByText('Cancel'));
    await waitFor(() => expect(within(card(V3)).getByText('Download')).toBeTruthy());
    expect(h.notices.info).toHaveBeenCalledWith('Download cancelled for Lightning');

    h.emit('parakeet-model-download-error', {
      modelName: V3,
      error:
        'Failed to start download for encoder-model.int8.onnx: no connection to huggingface.co',
    });
    expect(within(card(V3)).getByText('Try Again')).toBeTruthy();
    // The card and the notice say what failed and what to try, not the engine's frame.
    expect(within(card(V3)).getByRole('alert').textContent).toBe(
      "Couldn't reach huggingface.co to download encoder-model.int8.onnx. " +
        'Check your internet connection, then try again.',
    );
    expect(h.notices.error).toHaveBeenCalledWith(
      "Couldn't download Lightning. Try again?",
      "Couldn't reach huggingface.co to download encoder-model.int8.onnx. " +
        'Check your internet connection, then try again.',
    );

    fireEvent.click(
      within(card(V2)).getByRole('button', { name: 'Delete model to free up space' }),
    );
    await waitFor(() => expect(h.calls).toContain(`delete ${V2}`));
    await waitFor(() => expect(within(card(V2)).getByText('Download')).toBeTruthy());
    expect(h.notices.success).toHaveBeenCalledWith('Compact cleared out');
    expect(h.selections).toEqual([V2, null]);
  });

  it('shows the load failure', async () => {
    const h = harness([], true);
    await screen.findByRole('alert');
    expect(screen.getAllByText('Failed to load models')).toHaveLength(2);
    expect(h.notices.error).toHaveBeenCalledWith("Couldn't load Murna's transcription engine");
  });
});
