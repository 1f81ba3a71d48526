import { useEffect, useReducer, useRef, useState, type ReactNode } from 'react';
import { ChevronDown, ChevronRight, TriangleAlert } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { Button, Logo, ProgressBar } from '../../components';
import * as api from './api';
import { runUpdateCheck, type UpdateDeps } from './runUpdateCheck';
import { initialState, reduce, type CheckerState, type ErrorInfo } from './state';
import './updater.css';

const defaultDeps = (): UpdateDeps => ({
  ...api,
  now: () => new Date(),
  sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
  console,
});

function Dots() {
  return (
    <div className="updater-dots" aria-hidden="true">
      <span />
      <span />
      <span />
    </div>
  );
}

function DebugLog({ log, open, title }: { log: string[]; open: boolean; title: string }) {
  const [shown, setShown] = useState(open);
  return (
    <div className="updater-log">
      <button
        type="button"
        className="link-btn updater-log-toggle"
        aria-expanded={shown}
        onClick={() => setShown((value) => !value)}
      >
        {shown ? (
          <ChevronDown size={14} aria-hidden="true" />
        ) : (
          <ChevronRight size={14} aria-hidden="true" />
        )}
        {title}
      </button>
      {shown && <pre>{log.join('\n')}</pre>}
    </div>
  );
}

function useErrorText(error: ErrorInfo | null): string {
  const { t } = useTranslation();
  if (!error) return '';
  const message = error.message;
  if ('text' in message) return message.text;
  if (message.key === 'update.cannotUpdateWithFix') {
    return `${t('update.cannotUpdate')}\n\n${t('update.fixInstructions')}`;
  }
  return t(message.key, message.values);
}

function Card({ state, onRetry, onContinue, onQuit }: CardProps) {
  const { t } = useTranslation();
  const errorText = useErrorText(state.error);
  const current = state.currentVersion ?? '';
  const target = state.targetVersion ?? '';
  switch (state.phase) {
    case 'checking':
      return (
        <>
          <p className="updater-heading">{t('update.checking')}</p>
          <Dots />
          {state.currentVersion && <p>{t('update.currentVersion', { version: current })}</p>}
          <DebugLog log={state.log} open={false} title={t('update.debugLog')} />
        </>
      );
    case 'updating':
      return (
        <>
          <p className="updater-heading">
            {t('update.downloading', { version: target })} {state.progress}%
          </p>
          <ProgressBar
            value={state.progress}
            label={t('update.downloading', { version: target })}
          />
          <p>{t('update.updatingFromTo', { from: current, to: target })}</p>
          <DebugLog log={state.log} open={false} title={t('update.debugLog')} />
        </>
      );
    case 'restarting':
      return (
        <>
          <p className="updater-heading">{t('update.installed')}</p>
          <p>{t('update.restarting')}</p>
          <Dots />
        </>
      );
    case 'error':
      return (
        <>
          <p className="updater-heading" role="alert">
            <TriangleAlert size={16} aria-hidden="true" />
            {t('update.failed')}
          </p>
          <p>
            {t('update.currentVersion', { version: current })} →{' '}
            {t('update.targetVersion', { version: target })}
          </p>
          <p>{t('update.errorDetails')}</p>
          <pre className="updater-error">{errorText}</pre>
          <DebugLog
            log={state.log}
            open={true}
            title={`${t('update.debugLog')} (${state.log.length})`}
          />
          {state.error?.critical ? (
            <Button variant="danger" onClick={onQuit}>
              {t('update.quitApp')}
            </Button>
          ) : (
            <div className="updater-buttons">
              <Button variant="primary" onClick={onRetry}>
                {t('update.retryUpdate')}
              </Button>
              <Button onClick={onContinue}>{t('update.continueToApp')}</Button>
            </div>
          )}
        </>
      );
    case 'idle':
      return null;
  }
}

interface CardProps {
  state: CheckerState;
  onRetry: () => void;
  onContinue: () => void;
  onQuit: () => void;
}

// Checks for an update once per start of the interface and installs it without asking,
// covering the window while it works.
export function UpdateChecker({ deps, children }: { deps?: UpdateDeps; children?: ReactNode }) {
  const [state, dispatch] = useReducer(reduce, initialState);
  const [resolved] = useState(() => deps ?? defaultDeps());
  const started = useRef(false);

  useEffect(() => {
    if (started.current) return;
    started.current = true;
    void runUpdateCheck(resolved, dispatch);
  }, [resolved]);

  return (
    <>
      {state.phase !== 'idle' && (
        <div className="updater-overlay" role="dialog" aria-modal="true" aria-label="Murnavel">
          <Logo size={64} />
          <h1>Murnavel</h1>
          <div className="updater-card">
            <Card
              state={state}
              onRetry={() => window.location.reload()}
              onContinue={() => dispatch({ type: 'idle' })}
              onQuit={() => void api.quitApp()}
            />
          </div>
        </div>
      )}
      {children}
    </>
  );
}
