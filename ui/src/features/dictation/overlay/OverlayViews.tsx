import { X } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { dictationBridge, type DictationBridge, type NavigatePayload } from '../api';
import { ERROR_CARDS } from './overlayState';
import { useOverlayState } from './useOverlayState';
import './overlay.css';

// Runs each step in turn; a failure of one is passed over.
async function inTurn(steps: Array<() => Promise<unknown>>): Promise<void> {
  for (const step of steps) await step().catch(() => {});
}

// The session bar: live words, polishing, inserted, or an error card with a way out.
export function PillView({ bridge = dictationBridge }: { bridge?: DictationBridge }) {
  const { t } = useTranslation();
  const state = useOverlayState(bridge);
  if (state.phase === 'idle') return null;
  if (state.phase === 'error' && state.errorKind) {
    const card = ERROR_CARDS[state.errorKind];
    // Leading to the main window ends the session; a retry starts a new one in place.
    const leadTo = (payload: NavigatePayload) =>
      inTurn([() => bridge.navigate(payload), bridge.focusMainWindow, bridge.cancel]);
    const act = () => {
      switch (card.action) {
        case 'onboarding-mic':
          return void leadTo({ target: 'onboarding', step: 1 });
        case 'onboarding-accessibility':
          return void leadTo({ target: 'onboarding', step: 2 });
        case 'signin':
          return void leadTo({ target: 'signin' });
        case 'retry':
          return void inTurn([bridge.cancel, bridge.start]);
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
          onClick={() => void bridge.cancel().catch(() => {})}
        >
          <X size={14} />
        </button>
      </div>
    );
  }
  const listening = state.phase === 'listening';
  const line = listening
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
  const onClick = () => {
    if (listening) void bridge.stop().catch(() => {});
    else if (state.phase === 'done') void bridge.cancel().catch(() => {});
  };
  const raw = state.phase === 'done' && state.lastResult?.raw_fallback === true;
  return (
    <div
      className={`dictation-pill${listening ? ' dictation-pill-live' : ''}`}
      data-testid="dictation-pill"
      data-phase={state.phase}
      data-dictation-phase={state.phase}
      onClick={onClick}
    >
      <span
        className={`dictation-pill-dot dictation-pill-dot-${state.phase}${raw ? ' dictation-pill-dot-raw' : ''}`}
      />
      {listening && state.partial ? (
        // Cut at its start, so the newest words stay in view.
        <span className="dictation-pill-text dictation-partial">
          <span dir="auto">{line}</span>
        </span>
      ) : (
        <span className="dictation-pill-text">{line}</span>
      )}
    </div>
  );
}

export { WidgetView } from './WidgetView';
