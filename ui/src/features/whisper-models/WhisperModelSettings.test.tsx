// @vitest-environment jsdom
import { cleanup, fireEvent, render, waitFor } from '@testing-library/react';
import { I18nextProvider } from 'react-i18next';
import { afterEach, describe, expect, it } from 'vitest';
import { createI18n } from '../../app/i18n';
import type { TranscriptConfigService, WhisperModelService } from './api';
import type { ModelInfo } from './types';
import { WhisperModelSettings } from './WhisperModelSettings';

const i18n = createI18n({
  storedLanguage: () => 'en',
  storeLanguage: () => {},
  browserLanguage: () => null,
  setDocumentLanguage: () => {},
});

const models: ModelInfo[] = ['tiny', 'base', 'small'].map((name) => ({
  name,
  path: `/m/ggml-${name}.bin`,
  size_mb: 142,
  accuracy: 'Good',
  speed: 'Fast',
  status: name === 'tiny' ? 'Missing' : 'Available',
  description: '',
}));

function show(stored: { provider: string; model: string }) {
  const saved: unknown[] = [];
  const config: TranscriptConfigService = {
    get: async () => stored,
    save: async (value) => void saved.push(value),
  };
  const service = {
    whisperInit: async () => {},
    whisperGetAvailableModels: async () => models,
  } as unknown as WhisperModelService;
  const items = new Map<string, string>();
  render(
    <I18nextProvider i18n={i18n}>
      <WhisperModelSettings
        config={config}
        service={service}
        listen={async () => () => {}}
        storage={{ getItem: (k) => items.get(k) ?? null, setItem: (k, v) => void items.set(k, v) }}
      />
    </I18nextProvider>,
  );
  return { saved };
}

const row = (name: string) =>
  document.querySelector(`[data-model="${name}"]`) as HTMLElement | null;

afterEach(cleanup);

describe('WhisperModelSettings', () => {
  it('opens on the configured Whisper model and saves the one the user picks', async () => {
    const { saved } = show({ provider: 'localWhisper', model: 'small' });
    await waitFor(() => expect(row('small')?.getAttribute('aria-selected')).toBe('true'));
    fireEvent.click(row('base')?.querySelector('.whisper-model-main') as HTMLElement);
    await waitFor(() =>
      expect(saved).toEqual([{ provider: 'localWhisper', model: 'base', apiKey: null }]),
    );
    expect(row('base')?.getAttribute('aria-selected')).toBe('true');
  });

  it('takes no model from another provider’s configuration and saves nothing unasked', async () => {
    const { saved } = show({ provider: 'parakeet', model: 'small' });
    await waitFor(() => expect(row('small')).not.toBeNull());
    expect(row('small')?.getAttribute('aria-selected')).not.toBe('true');
    expect(saved).toEqual([]);
  });
});
