import { useTranslation } from 'react-i18next';
import { ConnectionIndicator } from '../../components/ConnectionIndicator';
import { DevPanel } from './DevPanel';
import { useAppInfo } from './useAppInfo';
import { useConnectionStatus } from './useConnectionStatus';

export function HomePage() {
  const { t } = useTranslation();
  const info = useAppInfo();
  const status = useConnectionStatus();

  return (
    <div>
      <h1>Murnavel</h1>
      <p>
        <span data-testid="app-name">{info.name ?? t('common.loading')}</span>{' '}
        <span data-testid="app-version">{info.version ?? ''}</span>
      </p>
      {info.error !== null && <p role="alert">{info.error}</p>}
      <ConnectionIndicator label={t('home.nativeSide')} status={status} />
      <DevPanel />
    </div>
  );
}
