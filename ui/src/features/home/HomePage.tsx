import { useTranslation } from 'react-i18next';
import { Card } from '../../components';
import { ConnectionIndicator } from '../../components/ConnectionIndicator';
import { DevPanel } from './DevPanel';
import { useAppInfo } from './useAppInfo';
import { useConnectionStatus } from './useConnectionStatus';
import './home.css';

export function HomePage() {
  const { t } = useTranslation();
  const info = useAppInfo();
  const status = useConnectionStatus();

  return (
    <div className="home-page">
      <header className="page-header">
        <h1>{t('home.title')}</h1>
        <p className="page-subtitle">
          <span data-testid="app-name">{info.name ?? t('common.loading')}</span>{' '}
          <span className="tabular" data-testid="app-version">
            {info.version ?? ''}
          </span>
        </p>
      </header>
      {info.error !== null && (
        <div className="banner banner-danger" role="alert">
          {info.error}
        </div>
      )}
      <Card>
        <ConnectionIndicator label={t('home.nativeSide')} status={status} />
      </Card>
      <DevPanel />
    </div>
  );
}
