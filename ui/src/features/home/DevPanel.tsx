import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Button, Card } from '../../components';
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
    <Card className="dev-panel">
      <h2 className="card-heading">{t('devPanel.title')}</h2>
      <div className="dev-row">
        <Button size="sm" data-testid="ping" onClick={ping}>
          {t('devPanel.ping')}
        </Button>
        <output className="tabular" data-testid="ping-result">
          {pingResult}
        </output>
      </div>
      <h3 className="card-subheading">{t('devPanel.events')}</h3>
      <ul className="dev-events" data-testid="events">
        {payloads.map((payload, index) => (
          <li key={index}>{JSON.stringify(payload)}</li>
        ))}
      </ul>
    </Card>
  );
}
