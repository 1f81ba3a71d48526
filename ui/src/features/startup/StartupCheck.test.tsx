// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { I18nextProvider } from 'react-i18next';
import { afterEach, expect, it, vi } from 'vitest';
import { createI18n } from '../../session/i18n';
import type { BridgeEvent, EventHandler } from '../../services/events';
import { StartupCheck } from './StartupCheck';
import { PARAKEET_MODEL } from './startupCheck';

afterEach(cleanup);

function memoryStorage() {
  const values = new Map<string, string>();
  return {
    getItem: (key: string) => values.get(key) ?? null,
    setItem: (key: string, value: string) => void values.set(key, value),
    removeItem: (key: string) => void values.delete(key),
  };
}
vi.setConfig({ testTimeout: 20_000 });

const english = createI18n({
  storedLanguage: () => 'en',
  storeLanguage: () => {},
  browserLanguage: () => 'en',
  setDocumentLanguage: () => {},
});

it('subscribes before its first call, follows the download, then fails into the retry view', async () => {
  const order: string[] = [];
  const handlers = new Map<string, EventHandler>();
  const listen = vi.fn(async (event: string, handler: EventHandler) => {
    await Promise.resolve();
    order.push(`listen ${event}`);
    handlers.set(event, handler);
    return () => void handlers.delete(event);
  });
  const invoke = vi.fn(async (command: string) => {
    order.push(command);
    if (command === 'parakeet_get_available_models')
      return [{ name: PARAKEET_MODEL, status: 'Missing' }];
    return null;
  });
  const reload = vi.fn();
  const emit = (event: string, payload: unknown) =>
    act(() => handlers.get(event)!({ event, payload } as BridgeEvent));
  render(
    <I18nextProvider i18n={english}>
      <StartupCheck
        options={{
          listen: listen as never,
          invoke,
          reload,
          wait: async () => {},
          storage: memoryStorage(),
        }}
      >
        <p>the application</p>
      </StartupCheck>
    </I18nextProvider>,
  );
  await screen.findByText('Setting up transcription engine...');
  expect(order.indexOf('parakeet_init')).toBeGreaterThan(
    order.indexOf('listen parakeet-model-download-error'),
  );
  expect(screen.getByRole('img', { name: 'Murnavel Logo' })).toBeTruthy();
  emit('parakeet-model-download-progress', { progress: 40, estimatedSecondsRemaining: 90 });
  expect(screen.getByTestId('startup-percent').textContent).toBe('44%');
  expect(screen.getByTestId('startup-remaining').textContent).toBe('1m 30s remaining');
  expect(screen.queryByText('the application')).toBeNull();

  emit('parakeet-model-download-error', { error: 'HTTP 503' });
  expect(screen.getByText('Setup Issue')).toBeTruthy();
  expect(screen.getByTestId('startup-error').textContent).toBe('HTTP 503');
  fireEvent.click(screen.getByRole('button', { name: 'Try Again' }));
  expect(reload).toHaveBeenCalledOnce();
});

it('says in plain words why the speech model could not be downloaded', async () => {
  const handlers = new Map<string, EventHandler>();
  const listen = vi.fn(async (event: string, handler: EventHandler) => {
    handlers.set(event, handler);
    return () => void handlers.delete(event);
  });
  const invoke = vi.fn(async (command: string) => {
    if (command === 'parakeet_get_available_models')
      return [{ name: PARAKEET_MODEL, status: 'Missing' }];
    return null;
  });
  render(
    <I18nextProvider i18n={english}>
      <StartupCheck
        options={{
          listen: listen as never,
          invoke,
          wait: async () => {},
          storage: memoryStorage(),
        }}
      >
        <p>the application</p>
      </StartupCheck>
    </I18nextProvider>,
  );
  await screen.findByText('Setting up transcription engine...');
  act(() =>
    handlers.get('parakeet-model-download-error')!({
      event: 'parakeet-model-download-error',
      payload: {
        error: 'Download failed for nemo128.onnx with status: 503 Service Unavailable',
      },
    } as BridgeEvent),
  );
  expect(screen.getByText('Setup Issue')).toBeTruthy();
  expect(screen.getByText("We couldn't set up the transcription engine.")).toBeTruthy();
  expect(screen.getByTestId('startup-error').textContent).toBe(
    "The model server couldn't send nemo128.onnx just now (it answered 503 Service Unavailable). " +
      'The server may be busy. Try again in a few minutes.',
  );
  expect(screen.getByRole('button', { name: 'Try Again' })).toBeTruthy();
});
