import { Plus } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { getSchoolService } from '../services';
import { TextField } from '../../../components';
import { scheduleSchoolPush } from '../sync/syncDriver';
import type { CatalogSchool } from '../types';

const SEARCH_DELAY_MS = 250;

// Finds a school in the catalog as the user types, or creates the typed one.
export function SchoolAutocomplete({
  value,
  onChange,
  onSelect,
  country,
  placeholder,
}: {
  value: string;
  onChange: (text: string) => void;
  onSelect: (school: CatalogSchool) => void;
  country: string | null;
  placeholder?: string;
}) {
  const { t } = useTranslation();
  const [results, setResults] = useState<CatalogSchool[]>([]);
  const [searching, setSearching] = useState(false);
  const [open, setOpen] = useState(false);
  const [creating, setCreating] = useState(false);
  const generation = useRef(0);
  const typed = value.trim();

  useEffect(() => {
    const mine = ++generation.current;
    const timer = setTimeout(() => {
      if (typed === '') {
        setResults([]);
        return;
      }
      setSearching(true);
      getSchoolService()
        .listSchools(typed, 5)
        .then(
          (found) => mine === generation.current && setResults(found),
          (error: unknown) => {
            console.warn('[SchoolAutocomplete] list failed', error);
            if (mine === generation.current) setResults([]);
          },
        )
        .finally(() => mine === generation.current && setSearching(false));
    }, SEARCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [typed]);

  const choose = (school: CatalogSchool) => {
    onChange(school.name);
    onSelect(school);
    setOpen(false);
  };

  const create = async () => {
    setCreating(true);
    try {
      const made = await getSchoolService().createOrFindSchool({ name: typed, country });
      choose(made);
      scheduleSchoolPush();
    } catch (error) {
      console.warn('[SchoolAutocomplete] createOrFind failed', error);
    } finally {
      setCreating(false);
    }
  };

  const exact = results.some((r) => r.name.toLowerCase() === typed.toLowerCase());
  return (
    <div className="school-country" data-testid="school-autocomplete">
      <TextField
        label={t('schoolMode.fieldSchool')}
        placeholder={placeholder ?? t('schoolMode.wizard.schoolStepTitle')}
        value={value}
        disabled={creating}
        onChange={(e) => {
          onChange(e.target.value);
          setOpen(true);
        }}
        onFocus={() => setOpen(true)}
        onBlur={() => setTimeout(() => setOpen(false), 150)}
      />
      {open && typed !== '' && (
        <ul className="school-options" role="listbox">
          {results.map((school) => (
            <li key={school.id}>
              <button
                type="button"
                role="option"
                aria-selected={false}
                className="school-option"
                onMouseDown={(e) => e.preventDefault()}
                onClick={() => choose(school)}
              >
                <span className="school-grow">{school.name}</span>
                <span className="school-muted">
                  {[school.city, school.country].filter((v) => v).join(', ')}
                </span>
              </button>
            </li>
          ))}
          {searching && results.length === 0 && (
            <li className="school-option school-muted">{t('common.searching')}</li>
          )}
          {!searching && !exact && (
            <li>
              <button
                type="button"
                className="school-option"
                disabled={!country || creating}
                onMouseDown={(e) => e.preventDefault()}
                onClick={() => void create()}
                data-testid="school-create"
              >
                <Plus size={14} aria-hidden="true" />
                {t('schoolMode.autocomplete.createNew', { name: typed })}
              </button>
            </li>
          )}
        </ul>
      )}
    </div>
  );
}
