import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Button, Card, notify, Select, SettingRow, Switch } from '../../components';
import { useAuth } from '../../app/auth/AuthContext';
import { useOpenSignIn } from '../../app/auth/Gates';
import { invoke } from '../../services/ipc';
import type { ActivationMode, DictationSettings } from './api';
import { useDictation } from './DictationContext';
import { displayShortcut, SHORTCUT_PRESETS, shortcutFromKeyPress } from './shortcut';

export const DICTATION_LANGUAGES = ['auto', 'en', 'es', 'fr', 'de', 'it', 'pt'] as const;

interface AudioDevice {
  name: string;
  device_type: 'Input' | 'Output';
}

// Listens for one key press on the window, ahead of every other handler.
function ShortcutRecorder({
  value,
  onChange,
}: {
  value: string;
  onChange: (text: string) => void;
}) {
  const { t } = useTranslation();
  const [listening, setListening] = useState(false);
  useEffect(() => {
    if (!listening) return;
    const onKey = (event: KeyboardEvent) => {
      event.preventDefault();
      event.stopPropagation();
      if (event.code === 'Escape') return setListening(false);
      const text = shortcutFromKeyPress(event);
      if (!text) return;
      setListening(false);
      onChange(text);
    };
    const onBlur = () => setListening(false);
    window.addEventListener('keydown', onKey, true);
    window.addEventListener('blur', onBlur);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener('blur', onBlur);
    };
  }, [listening, onChange]);
  return (
    <Button
      variant="secondary"
      aria-pressed={listening}
      data-testid="dictation-shortcut-recorder"
      onClick={() => setListening((on) => !on)}
    >
      {listening ? t('dictation.settings.pressKeys') : displayShortcut(value)}
    </Button>
  );
}

// The settings tab "dictation": the switch, the shortcut and mode, language, microphone and
// screen context.
export function DictationTab() {
  const { t } = useTranslation();
  const { isAuthenticated } = useAuth();
  const openSignIn = useOpenSignIn();
  const { config, loading, setEnabled, updateSettings } = useDictation();
  const [inputs, setInputs] = useState<string[]>([]);

  useEffect(() => {
    invoke('get_audio_devices')
      .then((devices) =>
        setInputs(
          (devices as AudioDevice[])
            .filter((device) => device.device_type === 'Input')
            .map((device) => device.name),
        ),
      )
      .catch(() => setInputs([]));
  }, []);

  if (!isAuthenticated) {
    return (
      <Card data-testid="dictation-signed-out">
        <h3>{t('dictation.gate.signedOutTitle')}</h3>
        <p>{t('dictation.gate.signedOutBody')}</p>
        <Button onClick={openSignIn}>{t('auth.signIn')}</Button>
      </Card>
    );
  }
  if (loading || !config) return <p>{t('common.loading')}</p>;

  const settings = config.settings;
  const save = (partial: Partial<DictationSettings>) => {
    updateSettings(partial).catch((failure: unknown) => notify.error(String(failure)));
  };
  const microphones =
    settings.mic_device && !inputs.includes(settings.mic_device)
      ? [settings.mic_device, ...inputs]
      : inputs;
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
    <div className="settings-column" data-testid="dictation-tab">
      <SettingRow
        title={t('dictation.settings.enableFlagTitle')}
        description={t('dictation.settings.enableFlagDesc')}
        control={
          <Switch
            checked={config.enabled}
            label={t('dictation.settings.enableFlagTitle')}
            onCheckedChange={(enabled) =>
              void setEnabled(enabled).catch((failure: unknown) => notify.error(String(failure)))
            }
          />
        }
      />
      <SettingRow
        title={t('dictation.settings.hotkeyTitle')}
        description={t('dictation.settings.hotkeyHint')}
        control={
          <ShortcutRecorder value={settings.hotkey} onChange={(hotkey) => save({ hotkey })} />
        }
        testId="dictation-hotkey"
      >
        <div
          className="segmented"
          role="radiogroup"
          aria-label={t('dictation.settings.hotkeyTitle')}
        >
          {SHORTCUT_PRESETS.map((preset) => (
            <button
              key={preset}
              type="button"
              role="radio"
              className="segment"
              aria-checked={settings.hotkey === preset}
              onClick={() => save({ hotkey: preset })}
            >
              {displayShortcut(preset)}
            </button>
          ))}
        </div>
        <div
          className="segmented"
          role="radiogroup"
          aria-label={t('dictation.settings.modeToggle')}
        >
          {modes.map((mode) => (
            <button
              key={mode.id}
              type="button"
              role="radio"
              className="segment"
              title={mode.description}
              aria-checked={settings.mode === mode.id}
              onClick={() => save({ mode: mode.id })}
              data-testid={`dictation-mode-${mode.id}`}
            >
              {mode.title}
            </button>
          ))}
        </div>
      </SettingRow>
      <SettingRow
        title={t('dictation.settings.languageLabel')}
        control={
          <Select
            value={settings.language}
            label={t('dictation.settings.languageLabel')}
            options={DICTATION_LANGUAGES.map((code) => ({
              value: code,
              label: t(`dictation.language.${code}`),
            }))}
            onChange={(language) => save({ language })}
            testId="dictation-language"
          />
        }
      />
      <SettingRow
        title={t('dictation.settings.microphoneLabel')}
        description={t('dictation.settings.micNote')}
        control={
          <Select
            value={settings.mic_device ?? ''}
            label={t('dictation.settings.microphoneLabel')}
            options={[
              { value: '', label: t('dictation.widget.systemDefaultMic') },
              ...microphones.map((name) => ({ value: name, label: name })),
            ]}
            onChange={(name) => save({ mic_device: name || null })}
            testId="dictation-microphone"
          />
        }
      />
      <SettingRow
        title={t('dictation.settings.screenContextTitle')}
        description={t('dictation.privacyNote')}
        control={
          <Switch
            checked={settings.screen_context_enabled}
            label={t('dictation.settings.screenContextToggle')}
            onCheckedChange={(on) => save({ screen_context_enabled: on })}
          />
        }
      />
    </div>
  );
}
