import { Check } from 'lucide-react';
import { useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { TextField } from '../../../components';
import { EDUCATION_LEVELS, type EducationLevel } from '../../preferences';
import { countryNames, filterCountries, flagOf, toggleLevel } from '../onboarding/onboarding';

const LEVEL_KEYS: Record<EducationLevel, string> = {
  high_school: 'schoolMode.educationLevel.highSchool',
  undergraduate: 'schoolMode.educationLevel.undergraduate',
  graduate: 'schoolMode.educationLevel.graduate',
  vocational: 'schoolMode.educationLevel.vocational',
  technical: 'schoolMode.educationLevel.technical',
  test_prep: 'schoolMode.educationLevel.testPrep',
  continuing_ed: 'schoolMode.educationLevel.continuingEd',
};

export function EducationLevelPicker({
  value,
  onChange,
}: {
  value: readonly EducationLevel[];
  onChange: (levels: EducationLevel[]) => void;
}) {
  const { t } = useTranslation();
  return (
    <div className="school-weekdays" role="group" data-testid="education-levels">
      {EDUCATION_LEVELS.map((level) => (
        <button
          key={level}
          type="button"
          className="school-chip"
          aria-pressed={value.includes(level)}
          onClick={() => onChange(toggleLevel(value, level))}
        >
          {t(LEVEL_KEYS[level])}
        </button>
      ))}
    </div>
  );
}

export function CountryPicker({
  value,
  onChange,
}: {
  value: string | null;
  onChange: (code: string) => void;
}) {
  const { t, i18n } = useTranslation();
  const names = useMemo(() => countryNames(i18n.language || 'en'), [i18n.language]);
  const chosen = names.find((c) => c.code === value) ?? null;
  const [text, setText] = useState<string | null>(null);
  const shown = text ?? chosen?.name ?? '';
  const open = text !== null;
  const flag = chosen && shown === chosen.name ? `${flagOf(chosen.code)} ` : '';
  return (
    <div className="school-country" data-testid="country-picker">
      <TextField
        label={t('schoolMode.country.cardTitle')}
        placeholder={t('schoolMode.country.placeholder')}
        value={open ? shown : `${flag}${shown}`}
        onChange={(e) => setText(e.target.value)}
        onFocus={() => setText('')}
        onBlur={() => setTimeout(() => setText(null), 150)}
      />
      {open && (
        <ul className="school-options" role="listbox">
          {filterCountries(names, shown).map((c) => (
            <li key={c.code}>
              <button
                type="button"
                role="option"
                aria-selected={c.code === value}
                className="school-option"
                onMouseDown={(e) => e.preventDefault()}
                onClick={() => {
                  onChange(c.code);
                  setText(null);
                }}
              >
                <span className="school-option-check" aria-hidden="true">
                  {c.code === value && <Check size={14} />}
                </span>
                <span aria-hidden="true">{flagOf(c.code)}</span>
                <span className="school-grow">{c.name}</span>
                <span className="school-muted">{c.code}</span>
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
