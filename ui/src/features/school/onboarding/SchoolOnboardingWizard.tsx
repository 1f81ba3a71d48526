import { BellRing, CalendarDays, ImageUp, NotebookText, PenLine, Clock } from 'lucide-react';
import { useEffect, useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useNavigate } from 'react-router';
import { getSchoolService } from '../services';
import { Button, Dialog, TextField } from '../../../components';
import { createPreferences, type EducationLevel } from '../../preferences';
import { toLocalIsoDate } from '../dates';
import {
  countryFromLanguageTag,
  countryNames,
  isCountryCode,
  TERM_KINDS,
  changeTermDates,
  initialTermDates,
} from './onboarding';
import { CountryPicker, EducationLevelPicker } from '../classes/pickers';
import { SchoolAutocomplete } from '../classes/SchoolAutocomplete';
import { useSchoolMode } from '../SchoolModeProvider';
import '../school.css';
import type { CatalogSchool } from '../types';

const preferences = createPreferences();
const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

// The set-up of school mode, open while the onboarding is active.
export function SchoolOnboardingWizard() {
  const school = useSchoolMode();
  if (!school.showOnboarding) return null;
  return <Wizard />;
}

function Wizard() {
  const { t, i18n } = useTranslation();
  const navigate = useNavigate();
  const { skipOnboarding, completeOnboarding, setActiveSchool, setActiveTerm } = useSchoolMode();
  const today = useMemo(() => toLocalIsoDate(new Date()), []);
  const [step, setStep] = useState(0);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [levels, setLevels] = useState<EducationLevel[]>([]);
  const [schoolText, setSchoolText] = useState('');
  const [resolved, setResolved] = useState<CatalogSchool | null>(null);
  const [country, setCountry] = useState<string | null>(null);
  const [termLabel, setTermLabel] = useState('');
  const [dates, setDates] = useState(() => initialTermDates(today));
  const { kind, startsOn, endsOn, datesShown } = dates;
  const changeDates = (change: Parameters<typeof changeTermDates>[1]) =>
    setDates((current) => changeTermDates(current, change));

  useEffect(() => {
    let live = true;
    preferences.getEducationLevels().then(
      (read) => live && setLevels(read),
      () => live && setLevels([]),
    );
    const fromLanguage = () =>
      countryFromLanguageTag(typeof navigator === 'undefined' ? undefined : navigator.language);
    preferences.getCountry().then(
      (read) => live && setCountry(read ?? fromLanguage()),
      () => live && setCountry(fromLanguage()),
    );
    return () => {
      live = false;
    };
  }, []);

  const run = async (work: () => Promise<void>) => {
    setBusy(true);
    setError(null);
    try {
      await work();
    } catch (failure) {
      setError(messageOf(failure));
    } finally {
      setBusy(false);
    }
  };

  const finish = (state?: { openImport?: boolean; openManual?: boolean }) => {
    completeOnboarding();
    if (state) void navigate('/school-mode', { state });
  };

  const countryName = (code: string) =>
    countryNames(i18n.language || 'en').find((c) => c.code === code)?.name ?? code;

  const footer = (children: React.ReactNode) => <div className="school-actions">{children}</div>;

  let content: React.ReactNode;
  if (step === 0) {
    content = (
      <>
        <h2 className="school-step-title">{t('schoolMode.tutorial.title')}</h2>
        <p className="school-muted">{t('schoolMode.wizard.welcomeSubtitle')}</p>
        <ul className="school-points">
          {[
            ['featureSchedule', <CalendarDays key="s" size={18} />],
            ['featureAlarms', <BellRing key="a" size={18} />],
            ['featureSummaries', <NotebookText key="n" size={18} />],
          ].map(([key, icon]) => (
            <li key={key as string} className="school-point">
              <span aria-hidden="true">{icon}</span>
              <span>
                <span className="school-class-name">{t(`schoolMode.tutorial.${key}Title`)}</span>
                <span className="school-muted">{t(`schoolMode.tutorial.${key}Body`)}</span>
              </span>
            </li>
          ))}
        </ul>
        {footer(
          <>
            <Button onClick={skipOnboarding}>{t('schoolMode.wizard.skipForNow')}</Button>
            <Button variant="primary" onClick={() => setStep(1)} data-testid="wizard-start">
              {t('schoolMode.wizard.getStarted')}
            </Button>
          </>,
        )}
      </>
    );
  } else if (step === 1) {
    content = (
      <>
        <h2 className="school-step-title">{t('schoolMode.educationLevel.heading')}</h2>
        <p className="school-muted">{t('schoolMode.educationLevel.description')}</p>
        <EducationLevelPicker value={levels} onChange={setLevels} />
        {footer(
          <>
            <Button onClick={() => setStep(2)}>{t('schoolMode.educationLevel.skip')}</Button>
            <Button
              variant="primary"
              disabled={busy}
              data-testid="wizard-next"
              onClick={() =>
                void run(async () => {
                  await preferences.setEducationLevels(levels);
                  setStep(2);
                })
              }
            >
              {busy ? t('schoolMode.educationLevel.saving') : t('schoolMode.educationLevel.next')}
            </Button>
          </>,
        )}
      </>
    );
  } else if (step === 2) {
    content = (
      <>
        <h2 className="school-step-title">{t('schoolMode.wizard.schoolStepTitle')}</h2>
        <p className="school-muted">{t('schoolMode.wizard.schoolStepBody')}</p>
        <SchoolAutocomplete
          value={schoolText}
          onChange={setSchoolText}
          country={country}
          onSelect={(picked) => {
            setResolved(picked);
            setActiveSchool({ id: picked.id, name: picked.name, country: picked.country });
            if (isCountryCode(picked.country)) setCountry(picked.country);
          }}
        />
        <CountryPicker value={country} onChange={setCountry} />
        {!country && <p className="school-muted">{t('schoolMode.country.required')}</p>}
        {resolved && (
          <p className="school-ready" data-testid="wizard-school-ready">
            {country
              ? t('schoolMode.wizard.schoolReadyWithCountry', {
                  name: resolved.name,
                  country: countryName(country),
                })
              : t('schoolMode.wizard.schoolReady', { name: resolved.name })}
          </p>
        )}
        {footer(
          <>
            <Button onClick={() => setStep(1)}>{t('common.back')}</Button>
            <Button
              disabled={!country || busy}
              onClick={() =>
                void run(async () => {
                  await preferences.setCountry(country!);
                  setActiveSchool(null);
                  setStep(4);
                })
              }
            >
              {t('common.skip')}
            </Button>
            <Button
              variant="primary"
              disabled={!resolved || !country || busy}
              data-testid="wizard-next"
              onClick={() =>
                void run(async () => {
                  await preferences.setCountry(country!);
                  setStep(3);
                })
              }
            >
              {t('common.next')}
            </Button>
          </>,
        )}
      </>
    );
  } else if (step === 3 && resolved) {
    content = (
      <>
        <h2 className="school-step-title">{t('schoolMode.wizard.termStepTitle')}</h2>
        <p className="school-muted">
          {t('schoolMode.wizard.termStepBody', { schoolName: resolved.name })}
        </p>
        <TextField
          label={t('schoolMode.wizard.termLabel')}
          placeholder={t('schoolMode.wizard.termLabelPlaceholder')}
          value={termLabel}
          onChange={(e) => setTermLabel(e.target.value)}
          data-testid="wizard-term-label"
        />
        <span className="field-label">{t('schoolMode.wizard.termKindLabel')}</span>
        <div className="school-weekdays" role="group">
          {TERM_KINDS.map(({ kind: option }) => (
            <button
              key={option}
              type="button"
              className="school-chip"
              aria-pressed={kind === option}
              onClick={() => changeDates({ kind: option })}
            >
              {t(`schoolMode.termKind.${option}`)}
            </button>
          ))}
        </div>
        <div>
          <Button
            size="sm"
            variant="ghost"
            onClick={() => changeDates({ datesShown: !datesShown })}
          >
            {datesShown ? t('schoolMode.wizard.hideDates') : t('schoolMode.wizard.adjustDates')}
          </Button>
        </div>
        {datesShown && (
          <div className="school-row">
            <TextField
              label={t('schoolMode.fieldStartDate')}
              type="date"
              value={startsOn}
              onChange={(e) => changeDates({ startsOn: e.target.value })}
            />
            <TextField
              label={t('schoolMode.fieldEndDate')}
              type="date"
              value={endsOn}
              onChange={(e) => changeDates({ endsOn: e.target.value })}
            />
          </div>
        )}
        {footer(
          <>
            <Button onClick={() => setStep(2)}>{t('common.back')}</Button>
            <Button
              onClick={() => {
                setActiveTerm(null);
                setStep(4);
              }}
            >
              {t('common.skip')}
            </Button>
            <Button
              variant="primary"
              disabled={termLabel.trim() === '' || busy}
              data-testid="wizard-next"
              onClick={() =>
                void run(async () => {
                  const term = await getSchoolService().createOrFindTerm({
                    schoolId: resolved.id,
                    label: termLabel.trim(),
                    kind,
                    startsOn,
                    endsOn,
                  });
                  setActiveTerm({
                    id: term.id,
                    label: term.label,
                    kind: term.kind,
                    endsOn: term.endsOn,
                  });
                  setStep(4);
                })
              }
            >
              {busy ? t('common.saving') : t('common.next')}
            </Button>
          </>,
        )}
      </>
    );
  } else {
    content = (
      <>
        <h2 className="school-step-title">{t('schoolMode.wizard.addClassesTitle')}</h2>
        <p className="school-muted">{t('schoolMode.wizard.addClassesBody')}</p>
        <div className="school-tiles">
          <button
            type="button"
            className="school-tile"
            onClick={() => finish({ openImport: true })}
          >
            <ImageUp size={20} aria-hidden="true" />
            <span className="school-tile-title">{t('schoolMode.tile.importTitle')}</span>
            <span className="school-muted">{t('schoolMode.tile.importBody')}</span>
          </button>
          <button
            type="button"
            className="school-tile"
            onClick={() => finish({ openManual: true })}
            data-testid="wizard-manual"
          >
            <PenLine size={20} aria-hidden="true" />
            <span className="school-tile-title">{t('schoolMode.tile.manualTitle')}</span>
            <span className="school-muted">{t('schoolMode.tile.manualBody')}</span>
          </button>
          <button type="button" className="school-tile" onClick={() => finish()}>
            <Clock size={20} aria-hidden="true" />
            <span className="school-tile-title">{t('schoolMode.wizard.tileLaterTitle')}</span>
            <span className="school-muted">{t('schoolMode.wizard.tileLaterBody')}</span>
          </button>
        </div>
        {footer(
          <>
            <Button onClick={() => setStep(resolved ? 3 : 2)}>{t('common.back')}</Button>
            <Button variant="primary" onClick={() => finish()}>
              {t('common.done')}
            </Button>
          </>,
        )}
      </>
    );
  }

  return (
    <Dialog
      open
      onOpenChange={(next) => !next && skipOnboarding()}
      title={t('schoolMode.wizard.dialogTitle')}
      closeLabel={t('common.close')}
      width="lg"
      testId="school-wizard"
    >
      <div className="school-form" data-step={step} data-testid="wizard-step">
        {step > 0 && (
          <div className="school-dots" aria-hidden="true">
            {[1, 2, 3, 4].map((dot) => (
              <span key={dot} className="school-dot-step" data-on={dot <= step ? '' : undefined} />
            ))}
          </div>
        )}
        {content}
        {error && (
          <p className="school-error" role="alert">
            {error}
          </p>
        )}
      </div>
    </Dialog>
  );
}
