import { Monitor, Moon, Sun } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { SettingRow } from '../../components';
import { BriefingModeCard } from '../action-items';
import { PreferenceSettings } from '../preferences';
import { useTheme, type ThemeChoice } from '../../session/theme/ThemeProvider';

const THEMES: Array<{ id: ThemeChoice; key: string; icon: React.ReactNode }> = [
  { id: 'light', key: 'settings.themeLight', icon: <Sun size={14} /> },
  { id: 'dark', key: 'settings.themeDark', icon: <Moon size={14} /> },
  { id: 'system', key: 'settings.themeSystem', icon: <Monitor size={14} /> },
];

function AppearanceRow() {
  const { t } = useTranslation();
  const { theme, setTheme } = useTheme();
  return (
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
  );
}

// The general tab: the everyday preferences, with the frame's appearance choice.
export function GeneralTab() {
  return <PreferenceSettings appearance={<AppearanceRow />} briefing={<BriefingModeCard />} />;
}
