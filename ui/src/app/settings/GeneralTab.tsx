import { Monitor, Moon, Sun } from 'lucide-react';
import { useEffect } from 'react';
import { useTranslation } from 'react-i18next';
import { SettingRow } from '../../components';
import { AnalyticsSection } from '../../features/analytics';
import { nativeNotifications, NotificationSettingsCards } from '../../features/notifications';
import { TranslationSetting } from '../../features/prompts';
import { track } from '../../services/analytics';
import { useTheme, type ThemeChoice } from '../theme/ThemeProvider';

const THEMES: Array<{ id: ThemeChoice; key: string; icon: React.ReactNode }> = [
  { id: 'light', key: 'settings.themeLight', icon: <Sun size={14} /> },
  { id: 'dark', key: 'settings.themeDark', icon: <Moon size={14} /> },
  { id: 'system', key: 'settings.themeSystem', icon: <Monitor size={14} /> },
];

// The general tab: the appearance, the notification cards and the translation switch; its
// other sections come with their subsystems.
export function GeneralTab() {
  const { t } = useTranslation();
  const { theme, setTheme } = useTheme();
  useEffect(() => {
    nativeNotifications.getSettings().then(
      (settings) =>
        track('preferences_viewed', {
          notifications_enabled: String(settings.notification_preferences.show_recording_started),
        }),
      () => undefined,
    );
  }, []);
  return (
    <div className="settings-column">
      <SettingRow
        title={t('settings.appearance')}
        description={t('settings.appearanceDesc')}
        control={
          <div className="segmented" role="radiogroup" aria-label={t('settings.appearance')}>
            {THEMES.map((choice) => (
              <button
                key={choice.id}
                type="button"
                role="radio"
                aria-checked={theme === choice.id}
                className="segment"
                onClick={() => setTheme(choice.id)}
                data-testid={`theme-${choice.id}`}
              >
                {choice.icon}
                {t(choice.key)}
              </button>
            ))}
          </div>
        }
      />
      <NotificationSettingsCards
        onNotificationsChanged={(enabled) =>
          track('notification_settings_changed', { notifications_enabled: String(enabled) })
        }
      />
      <TranslationSetting />
      <AnalyticsSection />
    </div>
  );
}
