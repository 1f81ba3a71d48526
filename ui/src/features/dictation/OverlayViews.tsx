import { Mic, X } from 'lucide-react';
import { useEffect, useReducer, useRef } from 'react';
import { useTranslation } from 'react-i18next';
import { invoke } from '../../services/ipc';
import { dictationBridge, type DictationBridge } from './api';
import {
  ERROR_CARDS,
  INITIAL_OVERLAY,
  isDrag,
  reduceOverlay,
  type OverlayState,
} from './overlayState';
import './overlay.css';

// The overlay state of one view, from the dictation events and one state read at start.
export function useOverlayState(bridge: DictationBridge = dictationBridge): OverlayState {
  const [state, dispatch] = useReducer(reduceOverlay, INITIAL_OVERLAY);
  useEffect(() => {
    bridge
      .getState()
      .then((payload) => dispatch({ type: 'state', payload }))
      .catch(() => {});
    const stops = [
      bridge.onState((payload) => dispatch({ type: 'state', payload })),
      bridge.onPartial((payload) => dispatch({ type: 'partial', payload })),
      bridge.onDone((payload) => dispatch({ type: 'done', payload })),
      bridge.onError((payload) => dispatch({ type: 'error', payload })),
    ];
    return () => {
      for (const stop of stops) void stop.then((unlisten) => unlisten());
    };
  }, [bridge]);
  return state;
}

// The session bar: live words, polishing, inserted, or an error card with a way out.
export function PillView({ bridge = dictationBridge }: { bridge?: DictationBridge }) {
  const { t } = useTranslation();
  const state = useOverlayState(bridge);
  if (state.phase === 'error' && state.errorKind) {
    const card = ERROR_CARDS[state.errorKind];
    const act = () => {
      switch (card.action) {
        case 'onboarding-mic':
          return void bridge.navigate({ target: 'onboarding', step: 1 });
        case 'onboarding-accessibility':
          return void bridge.navigate({ target: 'onboarding', step: 2 });
        case 'signin':
          return void bridge.navigate({ target: 'signin' });
        case 'retry':
          return void bridge.start();
      }
    };
    return (
      <div
        className="dictation-pill dictation-pill-error"
        data-testid="dictation-pill"
        data-phase="error"
        style={{ borderColor: card.tint }}
      >
        <div className="dictation-pill-text">
          <strong style={{ color: card.tint }}>{t(card.titleKey)}</strong>
          <span>{t(card.subtitleKey)}</span>
        </div>
        <button type="button" className="dictation-pill-action" onClick={act}>
          {t(card.buttonKey)}
        </button>
        <button
          type="button"
          className="dictation-pill-close"
          aria-label={t('common.dismiss')}
          onClick={() => void bridge.cancel()}
        >
          <X size={14} />
        </button>
      </div>
    );
  }
  const line =
    state.phase === 'listening'
      ? state.partial || t('dictation.pill.listening')
      : state.phase === 'correcting'
        ? t('dictation.pill.polishing')
        : state.phase === 'done'
          ? t(
              state.lastResult?.raw_fallback
                ? 'dictation.pill.insertedRaw'
                : 'dictation.pill.inserted',
            )
          : '';
  return (
    <div className="dictation-pill" data-testid="dictation-pill" data-phase={state.phase}>
      <span className={`dictation-pill-dot dictation-pill-dot-${state.phase}`} />
      <span className="dictation-pill-text">{line}</span>
    </div>
  );
}

// The resting button: a click toggles dictation, a drag moves the window.
export function WidgetView({ bridge = dictationBridge }: { bridge?: DictationBridge }) {
  const { t } = useTranslation();
  const state = useOverlayState(bridge);
  const pressed = useRef<{ x: number; y: number; dragging: boolean } | null>(null);
  return (
    <div className="dictation-widget" data-testid="dictation-widget" data-phase={state.phase}>
      <button
        type="button"
        className="dictation-widget-button"
        title={t('dictation.widget.tooltip')}
        aria-label={t('dictation.widget.tooltip')}
        onPointerDown={(event) => {
          pressed.current = { x: event.screenX, y: event.screenY, dragging: false };
        }}
        onPointerMove={(event) => {
          const start = pressed.current;
          if (!start || start.dragging) return;
          if (isDrag(start, { x: event.screenX, y: event.screenY })) {
            start.dragging = true;
            invoke('plugin:window|start_dragging').catch(() => {});
          }
        }}
        onPointerUp={() => {
          const start = pressed.current;
          pressed.current = null;
          if (start && !start.dragging) void bridge.toggle();
        }}
      >
        <Mic size={18} />
      </button>
    </div>
  );
}
