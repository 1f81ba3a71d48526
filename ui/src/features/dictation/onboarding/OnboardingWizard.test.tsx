// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { useEffect, useState, type ReactNode } from 'react';
import { I18nextProvider } from 'react-i18next';
import { MemoryRouter } from 'react-router';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { AuthValueProvider, type AuthValue } from '../../../session/auth/AuthContext';
import { createI18n } from '../../../session/i18n';
import { TooltipProvider } from '../../../components';
import { createDictationBridge } from '../api';
import { DictationProvider, useDictation } from '../DictationContext';
import { DictationTab } from '../settings/DictationTab';
import { addExclusion, canGoOn, clampStep, primaryKey } from './onboarding';
import { OnboardingWizard, type RequestAudio } from './OnboardingWizard';

vi.mock('../../../services/ipc', () => ({ invoke: async () => [] }));

const i18n = createI18n({
  storedLanguage: () => 'en',
  storeLanguage: () => {},
  browserLanguage: () => 'en',
  setDocumentLanguage: () => {},
});

function config(onboarding_completed: boolean) {
  return {
    enabled: false,
    available: true,
    settings: {
      hotkey: 'F9',
      mode: 'toggle',
      language: 'en',
      mic_device: null,
      screen_context_enabled: false,
      screen_context_exclusions: [],
    },
    widget_position: null,
    onboarding_completed,
  };
}

function setup(
  ui: (bridge: ReturnType<typeof createDictationBridge>) => ReactNode,
  { completed = false, axAnswers = [true] } = {},
) {
  const calls: Array<[string, unknown]> = [];
  const handlers = new Map<string, (event: { payload: unknown }) => void>();
  let stored = config(completed);
  let axCalls = 0;
  const bridge = createDictationBridge(
    (command, args) => {
      calls.push([command, args]);
      if (command === 'dictation_get_config') return Promise.resolve(stored);
      if (command === 'dictation_set_onboarding_completed')
        stored = { ...stored, onboarding_completed: true };
      if (command === 'dictation_set_enabled') stored = { ...stored, enabled: true };
      if (command === 'dictation_check_accessibility_permission')
        return Promise.resolve(axAnswers[Math.min(axCalls++, axAnswers.length - 1)]);
      return Promise.resolve(null);
    },
    (name, handler) => {
      handlers.set(name, handler);
      return Promise.resolve(() => handlers.delete(name));
    },
    () => Promise.resolve(),
  );
  const seen: { value?: ReturnType<typeof useDictation> } = {};
  function Probe() {
    const value = useDictation();
    useEffect(() => {
      seen.value = value;
    });
    return null;
  }
  const auth = { isAuthenticated: true, user: { id: 'u' } } as AuthValue;
  render(
    <I18nextProvider i18n={i18n}>
      <MemoryRouter>
        <TooltipProvider>
          <AuthValueProvider value={auth}>
            <DictationProvider bridge={bridge} accessToken={() => null}>
              <Probe />
              {ui(bridge)}
            </DictationProvider>
          </AuthValueProvider>
        </TooltipProvider>
      </MemoryRouter>
    </I18nextProvider>,
  );
  const commands = () => calls.map(([command]) => command);
  return { calls, commands, handlers, seen };
}

function HidableTab() {
  const [shown, setShown] = useState(true);
  return (
    <>
      {shown && <DictationTab />}
      <button type="button" onClick={() => setShown(false)}>
        hide
      </button>
    </>
  );
}

const stepLabel = () => screen.getByTestId('onboarding-step-label').textContent;
const next = () => screen.getByTestId('onboarding-next') as HTMLButtonElement;

describe('onboarding rules', () => {
  it.each([
    [null, 0],
    [-3, 0],
    [2, 2],
    [2.7, 2],
    [9, 5],
    [Number.NaN, 0],
  ])('a requested step %j starts at %i', (requested, step) => {
    expect(clampStep(requested)).toBe(step);
  });

  it('lets the user on past the microphone and the permission only once granted', () => {
    const none = { microphone: false, accessibility: false };
    expect([0, 1, 2, 3, 4, 5].map((step) => canGoOn(step, none))).toEqual([
      true,
      false,
      false,
      true,
      true,
      true,
    ]);
    expect(canGoOn(1, { ...none, microphone: true })).toBe(true);
    expect(canGoOn(2, { ...none, accessibility: true })).toBe(true);
    expect([0, 3, 5].map(primaryKey)).toEqual([
      'dictation.onboarding.ctaStart',
      'common.next',
      'dictation.onboarding.ctaFinish',
    ]);
  });

  it.each([
    [[], '  1Password ', ['1Password']],
    [['1password'], '1PASSWORD', null],
    [['Vault'], '   ', null],
    [['Vault'], 'KeePassXC', ['Vault', 'KeePassXC']],
  ])('adding to %j the text %j gives %j', (list, text, result) => {
    expect(addExclusion(list, text)).toEqual(result);
  });
});

describe('OnboardingWizard', { timeout: 60_000 }, () => {
  afterEach(cleanup);

  it('walks the six steps and finishes by enabling, completing and starting', async () => {
    const stopped: string[] = [];
    let refuse = true;
    const askForAudio: RequestAudio = () =>
      refuse
        ? Promise.reject(new Error('NotAllowedError'))
        : Promise.resolve({
            getTracks: () => [{ stop: () => stopped.push('mic') }],
          } as unknown as MediaStream);
    const { calls, commands, seen } = setup(
      (bridge) => <OnboardingWizard startStep={null} bridge={bridge} askForAudio={askForAudio} />,
      { axAnswers: [false, true] },
    );
    await waitFor(() => expect(seen.value?.config).not.toBeNull());
    expect(stepLabel()).toBe('Step 1 of 6');
    expect(next().textContent).toBe('Get started');
    fireEvent.click(next());

    // The microphone: a refusal says so; access granted lets the user on, tracks stopped.
    expect(next().disabled).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: 'Allow microphone' }));
    await screen.findByTestId('onboarding-mic-denied');
    expect(next().disabled).toBe(true);
    refuse = false;
    fireEvent.click(screen.getByRole('button', { name: 'Allow microphone' }));
    await screen.findByTestId('onboarding-mic-granted');
    expect(stopped).toEqual(['mic']);
    fireEvent.click(next());

    // The permission is asked at once, then polled until granted.
    expect(stepLabel()).toBe('Step 3 of 6');
    screen.getByTestId('onboarding-ax-waiting');
    expect(next().disabled).toBe(true);
    fireEvent.click(screen.getByTestId('onboarding-open-settings'));
    await screen.findByTestId('onboarding-ax-granted', {}, { timeout: 4000 });
    const polls = commands().filter((c) => c === 'dictation_check_accessibility_permission');
    expect(polls).toHaveLength(2);
    expect(commands()).toContain('dictation_open_accessibility_settings');
    fireEvent.click(next());

    // Screen context can be skipped without a change.
    expect(stepLabel()).toBe('Step 4 of 6');
    fireEvent.click(screen.getByRole('button', { name: 'Skip for now' }));
    expect(stepLabel()).toBe('Step 5 of 6');
    expect(commands()).not.toContain('dictation_set_settings');
    fireEvent.click(screen.getByRole('radio', { name: 'Alt+Space' }));
    await waitFor(() =>
      expect(calls).toContainEqual([
        'dictation_set_settings',
        { settings: { ...config(false).settings, hotkey: 'Alt+Space' } },
      ]),
    );
    fireEvent.click(next());

    expect(screen.getByTestId('dictation-onboarding').textContent).toContain(
      'Press Alt+Space and read the sentence below aloud',
    );
    expect(next().textContent).toBe('Finish');
    const before = calls.length;
    await act(async () => fireEvent.click(next()));
    await waitFor(() => expect(commands()).toContain('dictation_start'));
    expect(
      commands()
        .slice(before)
        .filter((c) => c !== 'dictation_get_config'),
    ).toEqual(['dictation_set_enabled', 'dictation_set_onboarding_completed', 'dictation_start']);
    expect(seen.value?.config?.onboarding_completed).toBe(true);
  });

  it('shows in the tab until completed, and again at a requested step until the tab goes', async () => {
    const { handlers, seen } = setup(() => <HidableTab />, { completed: true });
    await screen.findByTestId('dictation-tab');
    expect(screen.queryByTestId('dictation-onboarding')).toBeNull();
    expect((screen.getByRole('switch', { name: 'Dictation' }) as HTMLButtonElement).disabled).toBe(
      false,
    );

    act(() => handlers.get('dictation-navigate')?.({ payload: { target: 'onboarding', step: 2 } }));
    await screen.findByTestId('dictation-onboarding');
    expect(stepLabel()).toBe('Step 3 of 6');
    expect(seen.value?.requestedOnboardingStep).toBe(2);
    fireEvent.click(screen.getByRole('button', { name: 'hide' }));
    await waitFor(() => expect(seen.value?.requestedOnboardingStep).toBeNull());
    cleanup();

    setup(() => <DictationTab />, { completed: false });
    await screen.findByTestId('dictation-onboarding');
    expect(stepLabel()).toBe('Step 1 of 6');
    expect((screen.getByRole('switch', { name: 'Dictation' }) as HTMLButtonElement).disabled).toBe(
      true,
    );
  });

  it('leaves the hotkey card out while the wizard shows the same choices', async () => {
    const { handlers } = setup(() => <DictationTab />, { completed: false });
    await screen.findByTestId('dictation-onboarding');
    const hotkeyCard = () => screen.queryByTestId('dictation-hotkey');
    const presets = () => screen.getAllByRole('radio', { name: 'Alt+Space' });
    expect(hotkeyCard()).not.toBeNull();

    act(() => handlers.get('dictation-navigate')?.({ payload: { target: 'onboarding', step: 4 } }));
    await waitFor(() => expect(stepLabel()).toBe('Step 5 of 6'));
    expect(hotkeyCard()).toBeNull();
    expect(presets()).toHaveLength(1);

    fireEvent.click(screen.getByRole('button', { name: 'Back' }));
    expect(stepLabel()).toBe('Step 4 of 6');
    expect(hotkeyCard()).not.toBeNull();
    fireEvent.click(next());
    expect(hotkeyCard()).toBeNull();
    fireEvent.click(next());
    expect(stepLabel()).toBe('Step 6 of 6');
    expect(hotkeyCard()).not.toBeNull();

    await act(async () => fireEvent.click(next()));
    await waitFor(() => expect(screen.queryByTestId('dictation-onboarding')).toBeNull());
    expect(hotkeyCard()).not.toBeNull();
  });
});
