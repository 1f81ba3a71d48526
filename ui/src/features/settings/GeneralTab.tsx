import { Monitor, Moon, Sun } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { Segmented, SettingRow } from '../../components';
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
        <Segmented
          label={t('settings.appearance')}
          options={THEMES.map((choice) => ({
            id: choice.id,
            label: (
              <>
                {choice.icon}
                {t(choice.key)}
              </>
            ),
            testId: `theme-${choice.id}`,
          }))}
          value={theme}
          onChange={setTheme}
        />
      }
    />
  );
}

// The general tab: the everyday preferences, with the frame's appearance choice.
export function GeneralTab() {
  return <PreferenceSettings appearance={<AppearanceRow />} briefing={<BriefingModeCard />} />;
}
