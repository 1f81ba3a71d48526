import type {
  DictationErrorKind,
  DictationPhase,
  DonePayload,
  ErrorPayload,
  PartialPayload,
  StatePayload,
} from '../api';

// What the pill and the widget show, from the dictation events.
export interface OverlayState {
  phase: DictationPhase;
  enabled: boolean;
  errorKind: DictationErrorKind | null;
  partial: string;
  lastResult: DonePayload | null;
}

export const INITIAL_OVERLAY: OverlayState = {
  phase: 'idle',
  enabled: false,
  errorKind: null,
  partial: '',
  lastResult: null,
};

export type OverlayEvent =
  | { type: 'state'; payload: StatePayload }
  | { type: 'partial'; payload: PartialPayload }
  | { type: 'done'; payload: DonePayload }
  | { type: 'error'; payload: ErrorPayload };

export function reduceOverlay(state: OverlayState, event: OverlayEvent): OverlayState {
  switch (event.type) {
    case 'state': {
      const next = {
        ...state,
        phase: event.payload.state,
        enabled: event.payload.enabled,
        errorKind: event.payload.error_kind ?? null,
      };
      // A new session starts with an empty line.
      return event.payload.state === 'listening'
        ? { ...next, partial: '', lastResult: null }
        : next;
    }
    case 'partial':
      return { ...state, partial: event.payload.text };
    case 'done':
      return { ...state, lastResult: event.payload };
    case 'error':
      return { ...state, errorKind: event.payload.kind };
  }
}

export interface ErrorCard {
  titleKey: string;
  subtitleKey: string;
  buttonKey: string;
  action: 'onboarding-mic' | 'onboarding-accessibility' | 'retry' | 'signin';
  tint: string;
}

export const ERROR_CARDS: Record<DictationErrorKind, ErrorCard> = {
  mic_permission: {
    titleKey: 'dictation.error.micPermission.title',
    subtitleKey: 'dictation.error.micPermission.subtitle',
    buttonKey: 'dictation.error.fixInSettings',
    action: 'onboarding-mic',
    tint: '#dc2626',
  },
  accessibility: {
    titleKey: 'dictation.error.accessibility.title',
    subtitleKey: 'dictation.error.accessibility.subtitle',
    buttonKey: 'dictation.error.fixInSettings',
    action: 'onboarding-accessibility',
    tint: '#d97706',
  },
  offline: {
    titleKey: 'dictation.error.offline.title',
    subtitleKey: 'dictation.error.offline.subtitle',
    buttonKey: 'dictation.error.tryAgain',
    action: 'retry',
    tint: '#d97706',
  },
  signed_out: {
    titleKey: 'dictation.error.signedOut.title',
    subtitleKey: 'dictation.error.signedOut.subtitle',
    buttonKey: 'dictation.error.signIn',
    action: 'signin',
    tint: 'hsl(214 100% 42%)',
  },
};

// A press that travelled at most this far (straight line, screen pixels) is a click.
export const CLICK_SLOP_PX = 4;

export function isDrag(from: { x: number; y: number }, to: { x: number; y: number }): boolean {
  return Math.hypot(to.x - from.x, to.y - from.y) > CLICK_SLOP_PX;
}
