import { FolderOpen, Globe } from 'lucide-react';
import { useEffect, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { useAuth } from '../../session/auth/AuthContext';
import { LANGUAGES } from '../../session/i18n';
import { Button, Select } from '../../components';
import { track } from '../../services/analytics';
import { invoke } from '../../services/ipc';
import { AnalyticsSection } from '../analytics';
import { nativeNotifications, NotificationSettingsCards } from '../notifications';
import { TranslationSetting } from '../prompts';
import { createPreferences } from './api';
import {
  chooseInterfaceLanguage,
  loadPreferences,
  openRecordingsFolder,
} from './preferenceSettings';
import './preferences.css';

// Made on first use: importing this module must not need a window.
let preferences: ReturnType<typeof createPreferences> | null = null;
const getPreferences = () => (preferences ??= createPreferences());
const LANGUAGE_OPTIONS = LANGUAGES.map((language) => ({
  value: language.code,
  label: language.nativeName,
}));

function LanguageCard() {
  const { t, i18n } = useTranslation();
  const { syncSettingsToCloud } = useAuth();
  const current = LANGUAGES.some((language) => language.code === i18n.language)
    ? i18n.language
    : 'en';
  return (
    <section className="preferences-card" data-testid="preferences-language">
      <div className="preferences-card-row">
        <div className="card-text">
          <h3>
            <Globe size={16} aria-hidden="true" /> {t('preferences.language')}
          </h3>
          <p>{t('preferences.languageDescription')}</p>
        </div>
        <Select
          value={current}
          options={LANGUAGE_OPTIONS}
          label={t('auth.changeLanguage')}
          width={220}
          testId="interface-language-select"
          onChange={(code) =>
            void chooseInterfaceLanguage(code, {
              preferences: getPreferences(),
              changeLanguage: (next) => i18n.changeLanguage(next),
              track,
              syncSettingsToCloud,
              log: console,
            })
          }
        />
      </div>
      <hr className="preferences-divider" />
      <TranslationSetting />
    </section>
  );
}

function StorageCard({ path }: { path: string | null }) {
  const { t } = useTranslation();
  return (
    <section className="preferences-card" data-testid="preferences-storage">
      <div className="card-text">
        <h3>{t('preferences.dataStorageLocations')}</h3>
        <p>{t('preferences.dataStorageDescription')}</p>
      </div>
      <div className="preferences-storage-entry">
        <div className="preferences-storage-text">
          <strong>{t('preferences.noteRecordings')}</strong>
          <code className="preferences-path" data-testid="recordings-path">
            {path ?? t('common.loading')}
          </code>
        </div>
        <Button
          icon={<FolderOpen size={14} />}
          onClick={() => void openRecordingsFolder({ invoke, track, log: console })}
        >
          {t('preferences.openFolder')}
        </Button>
      </div>
    </section>
  );
}

// The General tab: the language, the everyday preferences of other features in their order,
// and where the recordings are stored. `appearance` holds the frame's theme choice.
export function PreferenceSettings({
  appearance,
  briefing,
}: {
  appearance?: ReactNode;
  // The daily briefing's mode card, placed between the notification and reminder cards.
  briefing?: ReactNode;
}) {
  const { t } = useTranslation();
  const { syncSettingsToCloud } = useAuth();
  const [loaded, setLoaded] = useState<{ recordingsPath: string | null } | null>(null);

  useEffect(() => {
    let live = true;
    void loadPreferences({
      getNotificationSettings: () => nativeNotifications.getSettings(),
      invoke,
      track,
      log: console,
    }).then((result) => {
      if (live) setLoaded(result);
    });
    return () => {
      live = false;
    };
  }, []);

  if (!loaded)
    return <p data-testid="preferences-loading">{t('preferences.loadingPreferences')}</p>;
  return (
    <div className="settings-column" data-testid="preference-settings">
      <LanguageCard />
      {appearance}
      <NotificationSettingsCards
        between={briefing}
        onNotificationsChanged={(enabled) => {
          track('notification_settings_changed', { notifications_enabled: String(enabled) });
          syncSettingsToCloud();
        }}
      />
      <StorageCard path={loaded.recordingsPath} />
      <AnalyticsSection />
    </div>
  );
}
