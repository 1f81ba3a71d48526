// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { I18nextProvider } from 'react-i18next';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createI18n } from '../../app/i18n';
import { createDictationBridge } from './api';
import { PillView, WidgetView } from './OverlayViews';

vi.mock('../../services/ipc', () => ({ invoke: async () => null }));

const i18n = createI18n({
  storedLanguage: () => 'en',
  storeLanguage: () => {},
  browserLanguage: () => 'en',
  setDocumentLanguage: () => {},
});

function setup(View: typeof PillView) {
  const calls: string[] = [];
  const emitted: Array<[string, unknown]> = [];
  const handlers = new Map<string, (event: { payload: unknown }) => void>();
  const bridge = createDictationBridge(
    (command) => {
      calls.push(command);
      return Promise.resolve(
        command === 'dictation_get_state' ? { state: 'idle', enabled: true } : null,
      );
    },
    (name, handler) => {
      handlers.set(name, handler);
      return Promise.resolve(() => {});
    },
    (name, payload) => {
      emitted.push([name, payload]);
      return Promise.resolve();
    },
  );
  render(
    <I18nextProvider i18n={i18n}>
      <View bridge={bridge} />
    </I18nextProvider>,
  );
  const send = (name: string, payload: unknown) => act(() => handlers.get(name)?.({ payload }));
  return { calls, emitted, send };
}

describe('overlay views', () => {
  afterEach(cleanup);

  it('follows a session through the pill', async () => {
    const { send } = setup(PillView);
    await act(async () => {});
    send('dictation-state', { state: 'listening', enabled: true });
    expect(screen.getByTestId('dictation-pill').textContent).toContain('Listening…');
    send('dictation-partial', { text: 'hello wor', is_final_segment: false });
    expect(screen.getByTestId('dictation-pill').textContent).toContain('hello wor');
    send('dictation-state', { state: 'correcting', enabled: true });
    expect(screen.getByTestId('dictation-pill').textContent).toContain('Polishing…');
    send('dictation-done', { text: 'x', raw_fallback: true, injected: true });
    send('dictation-state', { state: 'done', raw_fallback: true, enabled: true });
    expect(screen.getByTestId('dictation-pill').textContent).toContain("couldn't polish");
  });

  it.each([
    [
      'mic_permission',
      'Fix in Settings',
      ['dictation-navigate', { target: 'onboarding', step: 1 }],
    ],
    ['accessibility', 'Fix in Settings', ['dictation-navigate', { target: 'onboarding', step: 2 }]],
    ['signed_out', 'Sign in', ['dictation-navigate', { target: 'signin' }]],
  ])('the %s card leads on', async (kind, button, event) => {
    const { send, emitted } = setup(PillView);
    await act(async () => {});
    send('dictation-state', { state: 'error', error_kind: kind, enabled: true });
    fireEvent.click(screen.getByText(button));
    expect(emitted).toEqual([event]);
  });

  it('retries an offline session and dismisses with cancel', async () => {
    const { send, calls } = setup(PillView);
    await act(async () => {});
    send('dictation-state', { state: 'error', error_kind: 'offline', enabled: true });
    fireEvent.click(screen.getByText('Try again'));
    fireEvent.click(screen.getByLabelText('Dismiss'));
    expect(calls).toEqual(['dictation_get_state', 'dictation_start', 'dictation_cancel']);
  });

  it('a click toggles, a drag does not', async () => {
    const { calls } = setup(WidgetView);
    await act(async () => {});
    const button = screen.getByRole('button');
    fireEvent.pointerDown(button, { screenX: 10, screenY: 10 });
    fireEvent.pointerMove(button, { screenX: 13, screenY: 10 });
    fireEvent.pointerUp(button);
    fireEvent.pointerDown(button, { screenX: 10, screenY: 10 });
    fireEvent.pointerMove(button, { screenX: 20, screenY: 10 });
    fireEvent.pointerUp(button);
    expect(calls.filter((command) => command === 'dictation_toggle')).toHaveLength(1);
  });
});
