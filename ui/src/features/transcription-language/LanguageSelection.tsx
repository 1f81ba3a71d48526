import { Globe } from 'lucide-react';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { notify, Segmented, Select } from '../../components';
import { track } from '../../services/analytics';
import { invoke as defaultInvoke, type Invoke } from '../../services/ipc';
import { LanguagePackPanel } from '../speech-models';
import {
  entryLabel,
  languageName,
  modeOf,
  TRANSCRIPTION_LANGUAGES,
  type PickerMode,
} from './languages';
import { codeForMode, rememberedAt, saveLanguage } from './reaction';
import './transcription-language.css';

const MODES: ReadonlyArray<{ mode: PickerMode; key: string }> = [
  { mode: 'language', key: 'transcript.modeLanguage' },
  { mode: 'auto-detect', key: 'transcript.modeAutoDetect' },
  { mode: 'auto-translate', key: 'transcript.modeAutoTranslateEN' },
];

const OPTIONS = TRANSCRIPTION_LANGUAGES.map((entry) => ({
  value: entry.code,
  label: entryLabel(entry),
}));

export interface LanguageSelectionProps {
  selectedLanguage: string;
  onLanguageChange: (code: string) => void;
  disabled?: boolean;
  invoke?: Invoke;
}

// The transcription language: a language, automatic detection, or detection with
// translation to English; for Japanese and Korean also the state of that language's pack.
export function LanguageSelection({
  selectedLanguage,
  onLanguageChange,
  disabled,
  invoke = defaultInvoke,
}: LanguageSelectionProps) {
  const { t } = useTranslation();
  const [busy, setBusy] = useState(false);
  const [remembered, setRemembered] = useState(() => rememberedAt(selectedLanguage));
  const mode = modeOf(selectedLanguage);
  const off = disabled || busy;

  const save = async (code: string) => {
    setBusy(true);
    await saveLanguage(code, {
      invoke,
      onChange: onLanguageChange,
      track,
      toast: (kind, title, description) => notify[kind](title, description),
      t,
    });
    setBusy(false);
  };

  return (
    <div className="language-selection" data-testid="language-selection" data-mode={mode}>
      <div className="language-selection-header">
        <Globe size={16} aria-hidden="true" />
        <strong>{t('transcript.language')}</strong>
      </div>
      <Segmented
        label={t('transcript.language')}
        options={MODES.map((entry) => ({ id: entry.mode, label: t(entry.key) }))}
        value={mode}
        disabled={off}
        onChange={(next) => {
          if (next !== mode) void save(codeForMode(next, remembered));
        }}
      />
      {mode === 'language' && (
        <Select
          value={selectedLanguage}
          options={OPTIONS}
          label={t('transcript.language')}
          disabled={off}
          width={280}
          testId="transcription-language-select"
          onChange={(code) => {
            setRemembered(code);
            void save(code);
          }}
        />
      )}
      <div className="language-selection-notes">
        {mode === 'language' && selectedLanguage !== 'ja' && selectedLanguage !== 'ko' && (
          <p>
            {t('transcript.manualModeDescription', { language: languageName(selectedLanguage) })}
          </p>
        )}
        {mode === 'language' &&
          selectedLanguage !== 'ja' &&
          selectedLanguage !== 'ko' &&
          selectedLanguage !== 'en' && <p>{t('transcript.translationAccuracyWarning')}</p>}
        {mode === 'auto-detect' && <p>{t('transcript.autoDetectDescription')}</p>}
        {mode === 'auto-translate' && <p>{t('transcript.autoTranslateDescription')}</p>}
      </div>
      <LanguagePackPanel pack="kotoba" language={selectedLanguage} />
      <LanguagePackPanel pack="korean" language={selectedLanguage} />
    </div>
  );
}
