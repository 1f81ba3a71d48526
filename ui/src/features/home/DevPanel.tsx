import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { getAppVersion, TEST_EVENT } from './api';
import { useEventLog } from './useEventLog';

// A check of both directions of the bridge: a command call and received test events.
export function DevPanel() {
  const { t } = useTranslation();
  const [pingResult, setPingResult] = useState<string>('');
  const payloads = useEventLog(TEST_EVENT);

  const ping = () => {
    getAppVersion().then(setPingResult, (error: unknown) => setPingResult(String(error)));
  };

  return (
    <section className="dev-panel">
      <h2>{t('devPanel.title')}</h2>
      <button type="button" data-testid="ping" onClick={ping}>
        {t('devPanel.ping')}
      </button>
      <output data-testid="ping-result">{pingResult}</output>
      <h3>{t('devPanel.events')}</h3>
      <ul data-testid="events">
        {payloads.map((payload, index) => (
          <li key={index}>{JSON.stringify(payload)}</li>
        ))}
      </ul>
    </section>
  );
}
