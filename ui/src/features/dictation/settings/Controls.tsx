import { Plus, X } from 'lucide-react';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Button, Segmented } from '../../../components';
import type { ActivationMode } from '../api';
import { addExclusion } from '../onboarding/onboarding';
import { displayShortcut, SHORTCUT_PRESETS } from './shortcut';

// The two activation modes as cards, each with its description.
export function ModeCards({
  value,
  onChange,
}: {
  value: ActivationMode;
  onChange: (mode: ActivationMode) => void;
}) {
  const { t } = useTranslation();
  const modes: Array<{ id: ActivationMode; title: string; description: string }> = [
    {
      id: 'toggle',
      title: t('dictation.settings.modeToggle'),
      description: t('dictation.settings.modeToggleDesc'),
    },
    {
      id: 'push_to_talk',
      title: t('dictation.settings.modePtt'),
      description: t('dictation.settings.modePttDesc'),
    },
  ];
  return (
    <div
      className="dictation-mode-cards"
      role="radiogroup"
      aria-label={t('dictation.settings.hotkeyTitle')}
    >
      {modes.map((mode) => (
        <button
          key={mode.id}
          type="button"
          role="radio"
          className="choice-card dictation-mode-card"
          aria-checked={value === mode.id}
          onClick={() => onChange(mode.id)}
          data-testid={`dictation-mode-${mode.id}`}
        >
          <span className="choice-card-title">{mode.title}</span>
          <span className="dictation-muted">{mode.description}</span>
        </button>
      ))}
    </div>
  );
}

// The preset shortcuts as buttons in display form, the current one highlighted.
export function ShortcutPresets({
  value,
  onChange,
}: {
  value: string;
  onChange: (hotkey: string) => void;
}) {
  const { t } = useTranslation();
  return (
    <Segmented
      label={t('dictation.settings.hotkeyTitle')}
      options={SHORTCUT_PRESETS.map((preset) => ({ id: preset, label: displayShortcut(preset) }))}
      value={value}
      onChange={onChange}
    />
  );
}

// The applications whose screen context is never read, as chips in stored order.
export function ExclusionEditor({
  value,
  onChange,
}: {
  value: readonly string[];
  onChange: (next: string[]) => void;
}) {
  const { t } = useTranslation();
  const [text, setText] = useState('');
  const add = () => {
    const next = addExclusion(value, text);
    setText('');
    if (next) onChange(next);
  };
  return (
    <div className="dictation-exclusions" data-testid="dictation-exclusions">
      <span className="dictation-muted">{t('dictation.settings.excludedApps')}</span>
      {value.length > 0 && (
        <ul className="dictation-chips">
          {value.map((entry, index) => (
            <li key={`${index}-${entry}`} className="dictation-chip" data-testid="exclusion-chip">
              <span>{entry}</span>
              <button
                type="button"
                className="dictation-chip-remove"
                aria-label={`${t('common.delete')} ${entry}`}
                onClick={() => onChange(value.filter((_, i) => i !== index))}
              >
                <X size={12} aria-hidden="true" />
              </button>
            </li>
          ))}
        </ul>
      )}
      <div className="dictation-inputs">
        <input
          className="dictation-input"
          value={text}
          placeholder={t('dictation.settings.addExcludedApp')}
          aria-label={t('dictation.settings.addExcludedApp')}
          onChange={(event) => setText(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === 'Enter') add();
          }}
          data-testid="exclusion-input"
        />
        <Button icon={<Plus size={14} />} disabled={!text.trim()} onClick={add}>
          {t('common.create')}
        </Button>
      </div>
    </div>
  );
}
