import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useNavigate } from 'react-router';
import { Card, TabList, TabPanel, TabsRoot } from '../../components';
import { useAuth } from '../../session/auth/AuthContext';
import { dictationBridge, type DictationBridge } from './api';
import { useDictation } from './DictationContext';
import { DictionaryTab } from './settings/DictionaryTab';
import { countBadge } from './settings/history';
import { HistoryTab } from './settings/HistoryTab';
import { dictationService, type DictationService } from './service';
import './dictation.css';

// "/dictation": the history of dictations and the personal dictionary.
export function DictationPage({
  service = dictationService(),
  bridge = dictationBridge,
}: {
  service?: DictationService;
  bridge?: DictationBridge;
}) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const { isAuthenticated } = useAuth();
  const { loading, visible } = useDictation();
  const [tab, setTab] = useState('history');
  const [historyCount, setHistoryCount] = useState<number | null>(null);
  const [dictionaryCount, setDictionaryCount] = useState<number | null>(null);

  useEffect(() => {
    if (!loading && !visible) void navigate('/', { replace: true });
  }, [loading, visible, navigate]);

  if (loading || !visible) return null;

  return (
    <div className="dictation-page" data-testid="dictation-page">
      <header className="page-header">
        <h1>{t('dictation.page.title')}</h1>
        <p className="page-subtitle">{t('dictation.page.subtitle')}</p>
      </header>
      {!isAuthenticated ? (
        <Card data-testid="dictation-page-signed-out">
          <p>{t('dictation.gate.signedOutBody')}</p>
        </Card>
      ) : (
        <TabsRoot value={tab} onValueChange={setTab}>
          <TabList
            label={t('dictation.page.title')}
            items={[
              {
                id: 'history',
                label: t('dictation.page.tabHistory'),
                badge: countBadge(historyCount),
              },
              {
                id: 'dictionary',
                label: t('dictation.page.tabDictionary'),
                badge: countBadge(dictionaryCount),
              },
            ]}
          />
          {/* Both stay mounted, so that the loaded pages and counts last while the page does. */}
          <TabPanel value="history" forceMount hidden={tab !== 'history'}>
            <HistoryTab service={service} bridge={bridge} onCount={setHistoryCount} />
          </TabPanel>
          <TabPanel value="dictionary" forceMount hidden={tab !== 'dictionary'}>
            <DictionaryTab service={service} onCount={setDictionaryCount} />
          </TabPanel>
        </TabsRoot>
      )}
    </div>
  );
}
