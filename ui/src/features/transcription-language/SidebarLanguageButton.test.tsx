// @vitest-environment jsdom
import {
  act,
  cleanup,
  configure,
  fireEvent,
  render,
  screen,
  waitFor,
} from '@testing-library/react';
import { I18nextProvider } from 'react-i18next';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { createI18n } from '../../session/i18n';
import { TooltipProvider } from '../../components';

const fakes = vi.hoisted(() => ({
  calls: [] as Array<[string, unknown]>,
  answers: {} as Record<string, unknown>,
  handlers: new Map<string, (event: { payload: unknown }) => void>(),
}));

vi.mock('../../services/ipc', () => ({
  invoke: async (command: string, args?: unknown) => {
    fakes.calls.push([command, args]);
    const answer = fakes.answers[command];
    if (answer instanceof Error) throw answer.message;
    return answer ?? null;
  },
}));
vi.mock('../../services/events', () => ({
  listen: async (event: string, handler: (event: { payload: unknown }) => void) => {
    fakes.handlers.set(event, handler);
    return () => fakes.handlers.delete(event);
  },
}));
vi.mock('../../services/analytics', () => ({ track: vi.fn() }));

const { SidebarLanguageButton } = await import('./SidebarLanguageButton');

const english = createI18n({
  storedLanguage: () => 'en',
  storeLanguage: () => {},
  browserLanguage: () => 'en',
  setDocumentLanguage: () => {},
});

beforeEach(() => {
  fakes.calls.length = 0;
  fakes.handlers.clear();
  fakes.answers = {
    get_language_preference: 'en',
    api_get_transcript_config: { provider: 'parakeet', model: 'default', apiKey: null },
    whisper_get_available_models: [{ name: 'small', status: 'Missing' }],
  };
});
afterEach(cleanup);
// Rendering the popover and dialog is slow on a loaded machine.
vi.setConfig({ testTimeout: 60_000 });
configure({ asyncUtilTimeout: 10_000 });

function renderButton(disabled = false) {
  return render(
    <I18nextProvider i18n={english}>
      <TooltipProvider>
        <SidebarLanguageButton disabled={disabled} />
      </TooltipProvider>
    </I18nextProvider>,
  );
}

async function chooseFrench() {
  fireEvent.click(
    await screen.findByRole('button', { name: 'Transcript Language' }, { timeout: 10_000 }),
  );
  fireEvent.click(
    await screen.findByTestId('transcription-language-select', {}, { timeout: 10_000 }),
  );
  fireEvent.click(await screen.findByRole('option', { name: 'French (fr)' }, { timeout: 10_000 }));
  await screen.findByText('Installing Multi-Language Support', {}, { timeout: 10_000 });
}

const configs = () =>
  fakes.calls.filter(([name]) => name === 'api_save_transcript_config').map(([, args]) => args);
const languages = () =>
  fakes.calls.filter(([name]) => name === 'set_language_preference').map(([, args]) => args);

it('a cancelled "small" download restores the language and the configuration', async () => {
  renderButton();
  await chooseFrench();
  expect(fakes.calls).toContainEqual(['whisper_download_model', { modelName: 'small' }]);
  act(() =>
    fakes.handlers.get('model-download-progress')!({
      payload: { modelName: 'small', progress: 30 },
    }),
  );
  expect(await screen.findByText('30%')).toBeTruthy();
  fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
  await waitFor(() => expect(languages()).toEqual([{ language: 'fr' }, { language: 'en' }]));
  expect(fakes.calls).toContainEqual(['whisper_cancel_download', { modelName: 'small' }]);
  expect(configs()).toEqual([{ provider: 'parakeet', model: 'default', apiKey: null }]);
  expect(screen.getByTestId('sidebar-language-button').textContent).toBe('en');
});

it('a failed download shows its error, restores, and retry downloads again', async () => {
  renderButton();
  await chooseFrench();
  act(() =>
    fakes.handlers.get('model-download-error')!({
      payload: { modelName: 'small', error: 'HTTP 500' },
    }),
  );
  expect((await screen.findByRole('alert')).textContent).toBe('HTTP 500');
  await waitFor(() => expect(languages()).toEqual([{ language: 'fr' }, { language: 'en' }]));
  fireEvent.click(screen.getByRole('button', { name: 'Try Again' }));
  await waitFor(() =>
    expect(fakes.calls.filter(([name]) => name === 'whisper_download_model')).toHaveLength(2),
  );
  act(() => fakes.handlers.get('model-download-complete')!({ payload: { modelName: 'small' } }));
  await waitFor(() => expect(screen.queryByText('Installing Multi-Language Support')).toBeNull());
  await waitFor(() =>
    expect(configs().at(-1)).toEqual({ provider: 'localWhisper', model: 'small', apiKey: null }),
  );
});

it('the button is disabled while recording', () => {
  renderButton(true);
  expect((screen.getByTestId('sidebar-language-button') as HTMLButtonElement).disabled).toBe(true);
});
