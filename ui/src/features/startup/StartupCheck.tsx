import type { ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { Button, Logo, ProgressBar } from '../../components';
import { DownloadErrorText } from '../download-errors';
import { detectLanguage } from './startupCheck';
import { useStartupCheck, type StartupCheckOptions } from './useStartupCheck';
import './startup.css';

// Holds the application's screens back until the speech model of the display language is
// ready; the state holders around it are already running.
export function StartupCheck({
  children,
  options,
}: {
  children: ReactNode;
  options?: Omit<StartupCheckOptions, 'language'>;
}) {
  const { i18n } = useTranslation();
  const language = detectLanguage(i18n.resolvedLanguage ?? i18n.language);
  const { view, retry } = useStartupCheck({ ...options, language });
  if (view.closed) return <>{children}</>;
  return <StartupScreen view={view} onRetry={retry} />;
}

export function StartupScreen({
  view,
  onRetry,
}: {
  view: ReturnType<typeof useStartupCheck>['view'];
  onRetry: () => void;
}) {
  const { t } = useTranslation();
  const percent = Math.round(view.progress);
  return (
    <div
      className="startup-overlay"
      data-testid="startup-check"
      data-failed={view.failed ? '' : undefined}
    >
      <div className="startup-brand">
        <span role="img" aria-label="Murnavel Logo">
          <Logo size={56} />
        </span>
        <h1 className="startup-title">{t('startup.title')}</h1>
        <p className="startup-subtitle">{t('startup.subtitle')}</p>
      </div>
      <div className="startup-card">
        {view.failed ? (
          <div className="startup-failure" role="alert">
            <strong className="startup-failure-title">{t('startup.setupIssue')}</strong>
            <span className="startup-muted">{t('startup.setupIssueDescription')}</span>
            <p className="startup-error" data-testid="startup-error">
              <DownloadErrorText error={view.error ?? ''} />
            </p>
            <Button variant="primary" onClick={onRetry}>
              {t('common.retry')}
            </Button>
          </div>
        ) : (
          <div className="startup-progress">
            <div className="startup-status">
              <span data-testid="startup-message">{t(view.messageKey)}</span>
              <span className="tabular" data-testid="startup-percent">{`${percent}%`}</span>
            </div>
            <ProgressBar value={view.progress} label={t(view.messageKey)} />
            {view.remaining && (
              <span className="startup-muted tabular" data-testid="startup-remaining">
                {view.remaining}
              </span>
            )}
            <div className="startup-dots" aria-hidden="true">
              <span />
              <span />
              <span />
            </div>
          </div>
        )}
      </div>
    </div>
  );
}
