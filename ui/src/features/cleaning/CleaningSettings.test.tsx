// @vitest-environment jsdom
import { cleanup, configure, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { I18nextProvider } from 'react-i18next';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createI18n } from '../../session/i18n';
import { TooltipProvider } from '../../components';
import { CleaningSection, DictionarySection } from './CleaningSettings';
import { DEFAULT_CLEANING_CONFIG, type CleaningConfig, type CleaningService } from './services';

const i18n = createI18n({
  storedLanguage: () => 'en',
  storeLanguage: () => {},
  browserLanguage: () => null,
  setDocumentLanguage: () => {},
});

afterEach(cleanup);
vi.setConfig({ testTimeout: 20_000 });
configure({ asyncUtilTimeout: 5_000 });

// A stored configuration another screen may change between reads.
function fakeService(initial: CleaningConfig | null) {
  let stored = initial;
  const service = {
    getConfig: vi.fn(async () => {
      if (!stored) throw 'database is locked';
      return { ...stored };
    }),
    saveConfig: vi.fn(async (config: CleaningConfig) => {
      stored = config;
    }),
  } as unknown as CleaningService;
  return {
    service,
    stored: () => stored,
    set: (config: CleaningConfig) => {
      stored = config;
    },
  };
}

function show(node: React.ReactNode) {
  render(
    <I18nextProvider i18n={i18n}>
      <TooltipProvider>{node}</TooltipProvider>
    </I18nextProvider>,
  );
}

describe('the cleaning settings', () => {
  it('saves the section without losing a dictionary changed meanwhile, and announces it', async () => {
    const fake = fakeService({
      ...DEFAULT_CLEANING_CONFIG,
      model_name: 'qwen2.5:3b',
      batch_size: 5,
    });
    const changed = vi.fn();
    window.addEventListener('cleaning-config-changed', changed);
    show(<CleaningSection service={fake.service} />);
    await waitFor(() => expect(screen.getByDisplayValue('qwen2.5:3b')).toBeTruthy());
    fake.set({ ...fake.stored()!, dictionary: ['Murnavel'] });
    fireEvent.click(screen.getByRole('switch'));
    fireEvent.click(screen.getByRole('button', { name: 'Advanced settings' }));
    fireEvent.click(screen.getByRole('button', { name: 'More segments' }));
    fireEvent.click(screen.getByRole('button', { name: 'Save Cleaning Settings' }));
    await waitFor(() => expect(changed).toHaveBeenCalled());
    expect(fake.stored()).toMatchObject({
      enabled: false,
      batch_size: 6,
      dictionary: ['Murnavel'],
    });
    window.removeEventListener('cleaning-config-changed', changed);
  });

  it('starts from the defaults when the configuration cannot be read', async () => {
    const fake = fakeService(null);
    show(<CleaningSection service={fake.service} />);
    await waitFor(() => expect(fake.service.getConfig).toHaveBeenCalled());
    expect(screen.getByRole('switch').getAttribute('aria-checked')).toBe('true');
    fireEvent.click(screen.getByRole('button', { name: 'Advanced settings' }));
    expect(
      screen.getByText('Number of transcript segments to clean at once (5 segments)'),
    ).toBeTruthy();
  });

  it('stores each dictionary change at once and refuses a word already present', async () => {
    const fake = fakeService({ ...DEFAULT_CLEANING_CONFIG, dictionary: ['Murnavel'] });
    show(<DictionarySection service={fake.service} />);
    await waitFor(() => expect(screen.getByText('Murnavel')).toBeTruthy());
    const word = screen.getByLabelText('Word or phrase');
    fireEvent.change(word, { target: { value: 'murnavel' } });
    fireEvent.click(screen.getByRole('button', { name: 'Add' }));
    expect(screen.getByText('This word is already in the dictionary')).toBeTruthy();
    fireEvent.change(word, { target: { value: 'cube net' } });
    fireEvent.change(screen.getByLabelText('Correction (optional)'), {
      target: { value: 'Kubernetes' },
    });
    fireEvent.click(screen.getByRole('button', { name: 'Add' }));
    await waitFor(() =>
      expect(fake.stored()?.dictionary).toEqual(['Murnavel', 'cube net -> Kubernetes']),
    );
    fireEvent.click(screen.getAllByRole('button', { name: 'Remove entry' })[0]!);
    await waitFor(() => expect(fake.stored()?.dictionary).toEqual(['cube net -> Kubernetes']));
  });
});
