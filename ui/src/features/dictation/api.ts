import { invoke as defaultInvoke, type Invoke } from '../../services/ipc';
import {
  emit as defaultEmit,
  listen as defaultListen,
  type UnlistenFn,
} from '../../services/events';

export type DictationPhase = 'idle' | 'listening' | 'correcting' | 'done' | 'error';
export type DictationErrorKind = 'mic_permission' | 'accessibility' | 'offline' | 'signed_out';
export type ActivationMode = 'toggle' | 'push_to_talk';

export interface DictationSettings {
  hotkey: string;
  mode: ActivationMode;
  language: string;
  mic_device: string | null;
  screen_context_enabled: boolean;
  screen_context_exclusions: string[];
}

export interface WidgetPosition {
  x: number;
  y: number;
}

export interface DictationConfig {
  enabled: boolean;
  available: boolean;
  settings: DictationSettings;
  widget_position: WidgetPosition | null;
  onboarding_completed: boolean;
}

export interface StatePayload {
  state: DictationPhase;
  error_kind?: DictationErrorKind;
  raw_fallback?: boolean;
  enabled: boolean;
}

export interface PartialPayload {
  text: string;
  is_final_segment: boolean;
}

export interface DonePayload {
  text: string;
  raw_fallback: boolean;
  injected: boolean;
  latency_ms?: { stt: number; cleanup: number };
}

export interface ErrorPayload {
  kind: DictationErrorKind;
  detail?: string;
}

export interface AuthConfig {
  backend_url: string;
  api_key: string;
  jwt: string;
}

export interface NavigatePayload {
  target: string;
  step?: number;
}

export interface AudioDevice {
  name: string;
  device_type: string;
}

// A window's outer top-left corner in physical pixels.
export interface PhysicalPosition {
  x: number;
  y: number;
}

// The audio devices the native side lists.
export const getAudioDevices = (invoke: Invoke = defaultInvoke): Promise<AudioDevice[]> =>
  invoke('get_audio_devices') as Promise<AudioDevice[]>;

export const MAIN_WINDOW = 'main';

export const NAVIGATE_EVENT = 'dictation-navigate';
export const SETTINGS_CHANGED_EVENT = 'dictation-settings-changed';

type Listen = (name: string, handler: (event: { payload: unknown }) => void) => Promise<UnlistenFn>;
type Emit = (name: string, payload?: unknown) => Promise<void>;

// The dictation commands and events, for the main window and the overlay windows alike.
export function createDictationBridge(
  invoke: Invoke = defaultInvoke,
  listen: Listen = defaultListen as Listen,
  emit: Emit = defaultEmit as Emit,
) {
  const on =
    <T>(name: string) =>
    (handler: (payload: T) => void) =>
      listen(name, (event) => handler(event.payload as T));
  return {
    getState: () => invoke('dictation_get_state') as Promise<StatePayload>,
    start: () => invoke('dictation_start') as Promise<null>,
    stop: () => invoke('dictation_stop') as Promise<null>,
    cancel: () => invoke('dictation_cancel') as Promise<null>,
    toggle: () => invoke('dictation_toggle') as Promise<null>,
    getConfig: () => invoke('dictation_get_config') as Promise<DictationConfig>,
    setSettings: (settings: DictationSettings) =>
      invoke('dictation_set_settings', { settings }) as Promise<null>,
    setEnabled: (enabled: boolean) => invoke('dictation_set_enabled', { enabled }) as Promise<null>,
    setAuth: (auth: AuthConfig | null) => invoke('dictation_set_auth', { auth }) as Promise<null>,
    setWidgetPosition: (position: WidgetPosition) =>
      invoke('dictation_set_widget_position', { position }) as Promise<null>,
    checkAccessibilityPermission: () =>
      invoke('dictation_check_accessibility_permission') as Promise<boolean>,
    openAccessibilitySettings: () =>
      invoke('dictation_open_accessibility_settings') as Promise<null>,
    setOnboardingCompleted: (completed: boolean) =>
      invoke('dictation_set_onboarding_completed', { completed }) as Promise<null>,
    pause: (minutes: number) => invoke('dictation_pause', { minutes }) as Promise<null>,
    resume: () => invoke('dictation_resume') as Promise<null>,

    onState: on<StatePayload>('dictation-state'),
    onPartial: on<PartialPayload>('dictation-partial'),
    onDone: on<DonePayload>('dictation-done'),
    onError: on<ErrorPayload>('dictation-error'),
    onNavigate: on<NavigatePayload>(NAVIGATE_EVENT),
    onSettingsChanged: on<null>(SETTINGS_CHANGED_EVENT),
    navigate: (payload: NavigatePayload) => emit(NAVIGATE_EVENT, payload),
    settingsChanged: () => emit(SETTINGS_CHANGED_EVENT, null),

    getAudioDevices: () => getAudioDevices(invoke),
    // The overlay's own window, by its label.
    window: {
      scaleFactor: (label: string) =>
        invoke('plugin:window|scale_factor', { label }) as Promise<number>,
      outerPosition: (label: string) =>
        invoke('plugin:window|outer_position', { label }) as Promise<PhysicalPosition>,
      setPosition: (label: string, x: number, y: number) =>
        invoke('plugin:window|set_position', { label, x, y }) as Promise<null>,
      setSize: (label: string, width: number, height: number) =>
        invoke('plugin:window|set_size', { label, width, height }) as Promise<null>,
      startDragging: (label: string) =>
        invoke('plugin:window|start_dragging', { label }) as Promise<null>,
    },
    // Brings the main window forward: unminimised, shown and focused, each step's failure
    // passed over; a window that answers none of them is reported.
    focusMainWindow: async () => {
      const steps = ['unminimize', 'show', 'set_focus'];
      const failures: unknown[] = [];
      for (const step of steps) {
        await invoke(`plugin:window|${step}`, { label: MAIN_WINDOW }).catch((error: unknown) =>
          failures.push(error),
        );
      }
      if (failures.length === steps.length)
        console.warn('[dictation] could not focus main window:', failures[0]);
    },
  };
}

export type DictationBridge = ReturnType<typeof createDictationBridge>;

export const dictationBridge = createDictationBridge();

// The credentials handed to the native side: none while signed out or without a token.
export function authFor(
  signedIn: boolean,
  accessToken: string | null,
  service: { backendUrl: string; clientApiKey: string },
): AuthConfig | null {
  if (!signedIn || !accessToken) return null;
  return { backend_url: service.backendUrl, api_key: service.clientApiKey, jwt: accessToken };
}

// Where a navigation request from an overlay window leads, or null when it is not ours.
export function navigationTarget(
  payload: NavigatePayload,
): { path: string; onboardingStep: number | null } | null {
  switch (payload.target) {
    case 'settings':
      return { path: '/settings?tab=dictation', onboardingStep: null };
    case 'onboarding':
      return { path: '/settings?tab=dictation', onboardingStep: payload.step ?? 0 };
    case 'dictation':
      return { path: '/dictation', onboardingStep: null };
    default:
      return null;
  }
}
