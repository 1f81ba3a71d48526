// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { I18nextProvider } from 'react-i18next';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createI18n } from '../../../session/i18n';
import { TooltipProvider } from '../../../components';
import { createDictationBridge, type DictationSettings } from '../api';
import { PillView, WidgetView } from './OverlayViews';

vi.mock('../../../services/ipc', () => ({ invoke: async () => null }));

const i18n = createI18n({
  storedLanguage: () => 'en',
  storeLanguage: () => {},
  browserLanguage: () => 'en',
  setDocumentLanguage: () => {},
});

const SETTINGS: DictationSettings = {
  hotkey: 'F9',
  mode: 'toggle',
  language: 'de',
  mic_device: 'USB headset',
  screen_context_enabled: false,
  screen_context_exclusions: [],
};

interface Options {
  settings?: Partial<DictationSettings>;
  failSettings?: boolean;
}

// A bridge over a fake command surface: it records every call with its arguments and every
// emitted event; the widget window starts at (400, 400) logical on a monitor of scale 2.
function setup(View: typeof PillView | typeof WidgetView, options: Options = {}) {
  const calls: Array<[string, Record<string, unknown> | undefined]> = [];
  const emitted: Array<[string, unknown]> = [];
  const handlers = new Map<string, (event: { payload: unknown }) => void>();
  const stored = { ...SETTINGS, ...options.settings };
  let place = { x: 400, y: 400 };
  const answers: Record<string, (args?: Record<string, unknown>) => unknown> = {
    dictation_get_state: () => ({ state: 'idle', enabled: true }),
    dictation_get_config: () => ({ enabled: true, settings: { ...stored } }),
    dictation_set_settings: (args) => {
      if (options.failSettings) throw 'database is locked';
      Object.assign(stored, args?.settings);
      return null;
    },
    get_audio_devices: () => [
      { name: 'Built-in microphone', device_type: 'Input' },
      { name: 'Speakers', device_type: 'Output' },
    ],
    'plugin:window|scale_factor': () => 2,
    'plugin:window|outer_position': () => ({ x: place.x * 2, y: place.y * 2 }),
    'plugin:window|set_position': (args) => {
      place = { x: Number(args?.x), y: Number(args?.y) };
      return null;
    },
  };
  const bridge = createDictationBridge(
    (command, args) => {
      calls.push([command, args]);
      try {
        return Promise.resolve(answers[command]?.(args) ?? null);
      } catch (error) {
        return Promise.reject(error);
      }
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
      <TooltipProvider>
        {View === WidgetView ? (
          <WidgetView bridge={bridge} label="dictation-widget" />
        ) : (
          <PillView bridge={bridge} />
        )}
      </TooltipProvider>
    </I18nextProvider>,
  );
  const send = (name: string, payload: unknown) => act(() => handlers.get(name)?.({ payload }));
  const names = () => calls.map(([command]) => command);
  // The window calls, as "set_position 292,204" and "set_size 264x244".
  const geometry = () =>
    calls.flatMap(([command, args]) => {
      if (command === 'plugin:window|set_position') return [`set_position ${args?.x},${args?.y}`];
      if (command === 'plugin:window|set_size') return [`set_size ${args?.width}x${args?.height}`];
      return [];
    });
  return { calls, emitted, send, names, geometry, stored };
}

const flush = () => act(async () => {});

describe('the pill', () => {
  afterEach(cleanup);

  it('follows a session, from nothing at rest to the inserted text', async () => {
    const { send } = setup(PillView);
    await flush();
    expect(screen.queryByTestId('dictation-pill')).toBeNull();
    send('dictation-partial', { text: 'stale words', is_final_segment: false });
    send('dictation-state', { state: 'listening', enabled: true });
    expect(screen.getByTestId('dictation-pill').textContent).toContain('Listening…');
    send('dictation-partial', { text: 'hello wor', is_final_segment: false });
    expect(screen.getByTestId('dictation-pill').textContent).toContain('hello wor');
    expect(screen.getByTestId('dictation-pill').querySelector('.dictation-partial')).not.toBeNull();
    send('dictation-state', { state: 'correcting', enabled: true });
    expect(screen.getByTestId('dictation-pill').textContent).toContain('Polishing…');
    send('dictation-done', { text: 'x', raw_fallback: true, injected: true });
    send('dictation-state', { state: 'done', raw_fallback: true, enabled: true });
    expect(screen.getByTestId('dictation-pill').textContent).toContain("couldn't polish");
  });

  it('stops a session on a click while listening and closes on a click when done', async () => {
    const { send, names } = setup(PillView);
    await flush();
    for (const [phase, command] of [
      ['listening', 'dictation_stop'],
      ['correcting', null],
      ['done', 'dictation_cancel'],
    ] as const) {
      const before = names().length;
      send('dictation-state', { state: phase, enabled: true });
      fireEvent.click(screen.getByTestId('dictation-pill'));
      await flush();
      expect(names().slice(before)).toEqual(command ? [command] : []);
    }
  });

  it.each([
    ['mic_permission', 'Fix in Settings', { target: 'onboarding', step: 1 }],
    ['accessibility', 'Fix in Settings', { target: 'onboarding', step: 2 }],
    ['signed_out', 'Sign in', { target: 'signin' }],
  ])('the %s card leads to the main window and ends the session', async (kind, button, target) => {
    const { send, emitted, calls } = setup(PillView);
    await flush();
    send('dictation-state', { state: 'error', error_kind: kind, enabled: true });
    fireEvent.click(screen.getByText(button));
    await flush();
    expect(emitted).toEqual([['dictation-navigate', target]]);
    expect(calls.slice(1)).toEqual([
      ['plugin:window|unminimize', { label: 'main' }],
      ['plugin:window|show', { label: 'main' }],
      ['plugin:window|set_focus', { label: 'main' }],
      ['dictation_cancel', undefined],
    ]);
  });

  it('retries an offline session in place and dismisses with cancel', async () => {
    const { send, names, emitted } = setup(PillView);
    await flush();
    send('dictation-state', { state: 'error', error_kind: 'offline', enabled: true });
    fireEvent.click(screen.getByText('Try again'));
    await flush();
    fireEvent.click(screen.getByLabelText('Dismiss'));
    await flush();
    expect(names()).toEqual([
      'dictation_get_state',
      'dictation_cancel',
      'dictation_start',
      'dictation_cancel',
    ]);
    expect(emitted).toEqual([]);
  });
});

describe('the widget', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  const button = () => screen.getByRole('button', { name: /click to dictate/ });
  const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

  it('a click toggles, also with a little jitter; a drag does not', async () => {
    const { names } = setup(WidgetView);
    await flush();
    fireEvent.pointerDown(button(), { screenX: 10, screenY: 10 });
    fireEvent.pointerMove(button(), { screenX: 13, screenY: 10 });
    fireEvent.pointerUp(button(), { screenX: 13, screenY: 10 });
    fireEvent.pointerDown(button(), { screenX: 10, screenY: 10 });
    fireEvent.pointerMove(button(), { screenX: 20, screenY: 10 });
    fireEvent.pointerUp(button(), { screenX: 20, screenY: 10 });
    await flush();
    expect(names().filter((command) => command === 'dictation_toggle')).toHaveLength(1);
    expect(names()).toContain('plugin:window|start_dragging');
  });

  it('a pointer passing by opens nothing; resting on it grows the window about the button', async () => {
    const { geometry, names } = setup(WidgetView);
    await flush();
    fireEvent.pointerEnter(button());
    await advance(200);
    fireEvent.pointerLeave(screen.getByTestId('dictation-widget'));
    await advance(500);
    expect(geometry()).toEqual([]);
    expect(screen.queryByTestId('dictation-panel')).toBeNull();

    fireEvent.pointerEnter(button());
    await advance(220);
    expect(geometry()).toEqual(['set_position 292,204', 'set_size 264x244']);
    expect(screen.getByTestId('dictation-panel')).toBeTruthy();
    expect(names()).toContain('get_audio_devices');

    // Leaving and coming back within 160 ms keeps it open.
    fireEvent.pointerLeave(screen.getByTestId('dictation-widget'));
    await advance(100);
    fireEvent.pointerEnter(screen.getByTestId('dictation-panel'));
    await advance(500);
    expect(geometry()).toHaveLength(2);
    fireEvent.pointerLeave(screen.getByTestId('dictation-widget'));
    await advance(160);
    expect(geometry().slice(2)).toEqual(['set_size 48x48', 'set_position 400,400']);
    expect(screen.queryByTestId('dictation-panel')).toBeNull();
  });

  it('offers the microphones with a saved one that is gone, and stores a choice over the stored settings', async () => {
    const { calls, emitted, stored } = setup(WidgetView);
    await flush();
    fireEvent.pointerEnter(button());
    await advance(220);
    const panel = screen.getByTestId('dictation-panel');
    const microphone = within(panel).getByRole('button', { name: 'Microphone' });
    expect(microphone.textContent).toBe('USB headset');
    fireEvent.click(microphone);
    await flush();
    const options = screen.getAllByRole('option').map((option) => option.textContent);
    expect(options).toEqual(['System default microphone', 'Built-in microphone', 'USB headset']);
    fireEvent.click(screen.getByRole('option', { name: 'System default microphone' }));
    await flush();
    expect(stored.mic_device).toBeNull();
    expect(stored.language).toBe('de');
    const setSettings = calls.filter(([command]) => command === 'dictation_set_settings');
    expect(setSettings).toEqual([
      ['dictation_set_settings', { settings: { ...SETTINGS, mic_device: null } }],
    ]);
    expect(emitted).toEqual([['dictation-settings-changed', null]]);
    expect(within(panel).getByRole('button', { name: 'Dictation language' }).textContent).toBe(
      'German',
    );
  });

  it('a failed settings change is reported and the settings read again', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { names, emitted } = setup(WidgetView, { failSettings: true });
    await flush();
    fireEvent.pointerEnter(button());
    await advance(220);
    fireEvent.click(screen.getByRole('button', { name: 'Dictation language' }));
    await flush();
    const reads = names().filter((command) => command === 'dictation_get_config').length;
    fireEvent.click(screen.getByRole('option', { name: 'French' }));
    await flush();
    expect(warn).toHaveBeenCalledWith(
      '[dictation-widget] settings update failed:',
      'database is locked',
    );
    expect(names().filter((command) => command === 'dictation_get_config').length).toBe(reads + 2);
    expect(emitted).toEqual([]);
    expect(screen.getByRole('button', { name: 'Dictation language' }).textContent).toBe('German');
    warn.mockRestore();
  });

  it('leads to the dictation settings, and closes at once when a session starts', async () => {
    const { calls, emitted, geometry, send } = setup(WidgetView, { settings: { language: '' } });
    await flush();
    fireEvent.pointerEnter(button());
    await advance(220);
    expect(screen.getByRole('button', { name: 'Dictation language' }).textContent).toBe('English');
    fireEvent.click(screen.getByText('Dictation settings…'));
    await flush();
    expect(emitted).toEqual([['dictation-navigate', { target: 'settings' }]]);
    expect(calls.map(([command]) => command)).toContain('plugin:window|set_focus');
    expect(geometry().slice(2)).toEqual(['set_size 48x48', 'set_position 400,400']);

    fireEvent.pointerEnter(button());
    await advance(220);
    expect(screen.getByTestId('dictation-panel')).toBeTruthy();
    send('dictation-state', { state: 'listening', enabled: true });
    await flush();
    expect(screen.queryByTestId('dictation-panel')).toBeNull();
    expect(geometry().slice(-2)).toEqual(['set_size 48x48', 'set_position 400,400']);
  });
});
