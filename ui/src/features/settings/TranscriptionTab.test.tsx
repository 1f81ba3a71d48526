// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { I18nextProvider } from 'react-i18next';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { TooltipProvider } from '../../components';
import type { ParakeetModelInfo } from '../speech-models';
import type { TranscriptConfigService, WhisperModelService } from '../whisper-models';
import { AuthValueProvider } from '../../session/auth/AuthContext';
import { createI18n } from '../../session/i18n';
import {
  RecordingStateContext,
  type RecordingStateValue,
} from '../../session/recording/RecordingState';
import { TranscriptionTab } from './TranscriptionTab';

vi.mock('../cleaning', () => ({ CleaningSettings: () => null }));

const i18n = createI18n({
  storedLanguage: () => 'en',
  storeLanguage: () => {},
  browserLanguage: () => null,
  setDocumentLanguage: () => {},
});

const V3 = 'parakeet-tdt-0.6b-v3-int8';
const parakeetModels: ParakeetModelInfo[] = [
  {
    name: V3,
    path: `/models/parakeet/${V3}`,
    size_mb: 670,
    quantization: 'Int8',
    speed: '',
    status: 'Available',
    description: '',
  },
];
const whisperModels = ['tiny', 'base', 'small'].map((name) => ({
  name,
  path: `/m/ggml-${name}.bin`,
  size_mb: 142,
  accuracy: 'Good',
  speed: 'Fast',
  status: name === 'tiny' ? 'Missing' : 'Available',
  description: '',
}));

function show(stored: { provider: string; model: string }, recording = false) {
  const saved: unknown[] = [];
  const synced = vi.fn();
  const config: TranscriptConfigService = {
    get: async () => stored,
    save: async (value) => void saved.push(value),
  };
  const whisper = {
    whisperInit: async () => {},
    whisperGetAvailableModels: async () => whisperModels,
  } as unknown as WhisperModelService;
  const parakeet = {
    init: async () => {},
    getAvailableModels: async () => parakeetModels,
    downloadModel: async () => {},
    cancelDownload: async () => {},
    deleteCorruptedModel: async () => '',
  };
  const items = new Map<string, string>();
  const recordingState = {
    hasActiveRecording: recording,
    isRecordingDisabled: false,
  } as RecordingStateValue;
  render(
    <I18nextProvider i18n={i18n}>
      <AuthValueProvider value={{ syncSettingsToCloud: synced } as never}>
        <RecordingStateContext.Provider value={recordingState}>
          <TooltipProvider>
            <TranscriptionTab
              deps={{
                config,
                whisper,
                parakeet,
                listen: async () => () => {},
                storage: {
                  getItem: (k) => items.get(k) ?? null,
                  setItem: (k, v) => void items.set(k, v),
                },
              }}
            />
          </TooltipProvider>
        </RecordingStateContext.Provider>
      </AuthValueProvider>
    </I18nextProvider>,
  );
  return { saved, synced };
}

const whisperRow = (name: string) =>
  document.querySelector(`[data-model="${name}"]`) as HTMLElement | null;
const parakeetCard = () => document.querySelector(`[data-parakeet-model="${V3}"]`) as HTMLElement;
const selectedRows = () =>
  [...document.querySelectorAll('[aria-selected="true"]')].map(
    (row) => row.getAttribute('data-model') ?? row.getAttribute('data-parakeet-model'),
  );
const usingLightning = () => screen.queryByText('Using Lightning for transcription');

afterEach(cleanup);
vi.setConfig({ testTimeout: 20_000 });

describe('TranscriptionTab', () => {
  it('shows one chosen engine, and choosing in the other list moves it there', async () => {
    const { saved, synced } = show({ provider: 'localWhisper', model: 'small' });
    await waitFor(() => expect(selectedRows()).toEqual(['small']));
    await screen.findByText('Lightning');
    expect(usingLightning()).toBeNull();

    fireEvent.click(parakeetCard().querySelector('.parakeet-model-main') as HTMLElement);
    await waitFor(() => expect(saved).toEqual([{ provider: 'parakeet', model: V3, apiKey: null }]));
    expect(selectedRows()).toEqual([V3]);
    expect(usingLightning()).not.toBeNull();

    fireEvent.click(whisperRow('base')?.querySelector('.whisper-model-main') as HTMLElement);
    await waitFor(() => expect(saved).toHaveLength(2));
    expect(saved[1]).toEqual({ provider: 'localWhisper', model: 'base', apiKey: null });
    expect(selectedRows()).toEqual(['base']);
    expect(usingLightning()).toBeNull();
    expect(synced).toHaveBeenCalledTimes(2);
  });

  it('picks a downloaded Parakeet model for an empty Parakeet choice, and saves nothing unasked', async () => {
    const { saved } = show({ provider: 'parakeet', model: '' });
    await waitFor(() => expect(usingLightning()).not.toBeNull());
    await waitFor(() => expect(whisperRow('small')).not.toBeNull());
    expect(selectedRows()).toEqual([V3]);
    expect(saved).toEqual([]);
  });

  it('takes no Whisper model from another provider’s configuration', async () => {
    const { saved } = show({ provider: 'parakeet', model: 'small' });
    await waitFor(() => expect(whisperRow('small')).not.toBeNull());
    expect(whisperRow('small')?.getAttribute('aria-selected')).not.toBe('true');
    expect(whisperRow('base')?.getAttribute('aria-selected')).not.toBe('true');
    expect(saved).toEqual([]);
  });

  it('locks the models while a recording runs', async () => {
    const { saved } = show({ provider: 'localWhisper', model: 'small' }, true);
    expect(
      await screen.findByText('Cannot change transcript model while recording or processing.'),
    ).toBeTruthy();
    await screen.findByText('Lightning');
    fireEvent.click(parakeetCard().querySelector('.parakeet-model-main') as HTMLElement);
    fireEvent.click(whisperRow('base')?.querySelector('.whisper-model-main') as HTMLElement);
    // A click on a disabled control reaches no handler, so nothing was saved synchronously.
    expect(saved).toEqual([]);
    expect(selectedRows()).toEqual(['small']);
  });
});
