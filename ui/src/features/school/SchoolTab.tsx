import { ChevronRight } from 'lucide-react';
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useNavigate } from 'react-router';
import { Card, SettingRow, Switch } from '../../components';
import { createPreferences, type EducationLevel, type Preferences } from '../preferences';
import { CountryPicker, EducationLevelPicker } from './classes/pickers';
import { useSchoolMode } from './SchoolModeProvider';
import './school.css';

const nativePreferences = createPreferences();

// The settings tab "school": the switch, the way to the classes, education level and country.
export function SchoolTab({ preferences = nativePreferences }: { preferences?: Preferences }) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const { enabled, setEnabled } = useSchoolMode();
  const [levels, setLevels] = useState<EducationLevel[]>([]);
  const [country, setCountry] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    preferences.getEducationLevels().then(
      (read) => live && setLevels(read),
      () => live && setLevels([]),
    );
    preferences.getCountry().then(
      (read) => live && setCountry(read),
      () => live && setCountry(null),
    );
    return () => {
      live = false;
    };
  }, [preferences]);

  return (
    <div className="settings-column" data-testid="school-tab">
      <SettingRow
        title={t('schoolMode.toggleTitle')}
        description={t('schoolMode.toggleDescription')}
        control={
          <Switch
            label={t('schoolMode.toggleAriaLabel')}
            checked={enabled}
            onCheckedChange={setEnabled}
          />
        }
      />
      {enabled && (
        <>
          <Card>
            <button
              type="button"
              className="school-link"
              onClick={() => void navigate('/school-mode')}
              data-testid="school-manage-link"
            >
              <span className="school-grow">
                <span className="setting-title">{t('schoolMode.manageLink')}</span>
                <span className="setting-description">{t('schoolMode.manageLinkDescription')}</span>
              </span>
              <ChevronRight size={18} aria-hidden="true" />
            </button>
          </Card>
          <SettingRow
            title={t('schoolMode.educationLevel.cardTitle')}
            description={t('schoolMode.educationLevel.cardDescription')}
          >
            <EducationLevelPicker
              value={levels}
              onChange={(next) => {
                setLevels(next);
                preferences
                  .setEducationLevels(next)
                  .catch((error: unknown) =>
                    console.error('Failed to persist education levels:', error),
                  );
              }}
            />
          </SettingRow>
          <SettingRow
            title={t('schoolMode.country.cardTitle')}
            description={t('schoolMode.country.cardDescription')}
          >
            <CountryPicker
              value={country}
              onChange={(code) => {
                setCountry(code);
                preferences
                  .setCountry(code)
                  .catch((error: unknown) => console.error('Failed to persist country:', error));
              }}
            />
          </SettingRow>
        </>
      )}
    </div>
  );
}
