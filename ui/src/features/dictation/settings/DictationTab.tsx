import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useNavigate } from 'react-router';
import { Button, Card, Select, SettingRow, Switch } from '../../../components';
import { useAuth } from '../../../session/auth/AuthContext';
import { useOpenSignIn } from '../../../session/auth/Gates';
import { dictationBridge, type DictationSettings } from '../api';
import { AppStylesCard, SnippetsCard } from './CloudCards';
import { ExclusionEditor, ModeCards, ShortcutPresets } from './Controls';
import { useDictation } from '../DictationContext';
import { STEP } from '../onboarding/onboarding';
import { OnboardingWizard } from '../onboarding/OnboardingWizard';
import { dictationService } from '../service';
import { ShortcutRecorder } from './ShortcutRecorder';
import '../dictation.css';

export const DICTATION_LANGUAGES = ['auto', 'en', 'es', 'fr', 'de', 'it', 'pt'] as const;

interface AudioDevice {
  name: string;
  device_type: 'Input' | 'Output';
}

// The settings tab "dictation": the switch, the onboarding, the shortcut and mode, language,
// microphone and screen context.
export function DictationTab() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const { isAuthenticated } = useAuth();
  const openSignIn = useOpenSignIn();
  const {
    config,
    loading,
    setEnabled,
    updateSettings,
    requestedOnboardingStep,
    clearRequestedOnboardingStep,
  } = useDictation();
  const [inputs, setInputs] = useState<string[]>([]);
  const [wizardStep, setWizardStep] = useState<number | null>(null);

  useEffect(() => {
    dictationBridge
      .getAudioDevices()
      .then((devices) =>
        setInputs(
          (devices as AudioDevice[])
            .filter((device) => device.device_type === 'Input')
            .map((device) => device.name),
        ),
      )
      .catch(() => setInputs([]));
  }, []);

  // A requested onboarding step lasts while the tab shows.
  useEffect(() => clearRequestedOnboardingStep, [clearRequestedOnboardingStep]);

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
    updateSettings(partial).catch((error: unknown) =>
      console.warn('[dictation] settings change failed:', error),
    );
  };
  const microphones =
    settings.mic_device && !inputs.includes(settings.mic_device)
      ? [settings.mic_device, ...inputs]
      : inputs;
  const showWizard = !config.onboarding_completed || requestedOnboardingStep !== null;
  // The wizard's shortcut step holds the same choices as the hotkey card.
  const showHotkey = !showWizard || wizardStep !== STEP.shortcut;

  return (
    <div className="settings-column" data-testid="dictation-tab">
      <SettingRow
        title={t('dictation.settings.enableFlagTitle')}
        description={t('dictation.settings.enableFlagDesc')}
        control={
          <Switch
            checked={config.enabled}
            disabled={!config.onboarding_completed}
            label={t('dictation.settings.enableFlagTitle')}
            onCheckedChange={(enabled) =>
              void setEnabled(enabled).catch((error: unknown) =>
                console.warn('[dictation] enable failed:', error),
              )
            }
          />
        }
        testId="dictation-enable"
      />
      {showWizard && (
        // A new request starts the wizard afresh at its step.
        <OnboardingWizard
          key={requestedOnboardingStep ?? 'start'}
          startStep={requestedOnboardingStep}
          onStepChange={setWizardStep}
        />
      )}
      {showHotkey && (
        <SettingRow
          title={t('dictation.settings.hotkeyTitle')}
          description={t('dictation.settings.hotkeyHint')}
          control={
            <ShortcutRecorder value={settings.hotkey} onChange={(hotkey) => save({ hotkey })} />
          }
          testId="dictation-hotkey"
        >
          <div className="dictation-hotkey-body">
            <ShortcutPresets value={settings.hotkey} onChange={(hotkey) => save({ hotkey })} />
            <ModeCards value={settings.mode} onChange={(mode) => save({ mode })} />
          </div>
        </SettingRow>
      )}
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
      <SnippetsCard service={dictationService()} />
      <AppStylesCard service={dictationService()} />
      <SettingRow
        title={t('dictation.settings.screenContextTitle')}
        description={t('dictation.onboarding.contextBody')}
        control={
          <Switch
            checked={settings.screen_context_enabled}
            label={t('dictation.settings.screenContextToggle')}
            onCheckedChange={(on) => save({ screen_context_enabled: on })}
          />
        }
        testId="dictation-screen-context"
      >
        <p className="dictation-muted">{t('dictation.privacyNote')}</p>
        {settings.screen_context_enabled && (
          <ExclusionEditor
            value={settings.screen_context_exclusions}
            onChange={(screen_context_exclusions) => save({ screen_context_exclusions })}
          />
        )}
      </SettingRow>
      <SettingRow
        title={t('dictation.settings.pointerRow')}
        control={
          <Button onClick={() => void navigate('/dictation')} data-testid="dictation-pointer">
            {t('dictation.settings.pointerCta')}
          </Button>
        }
      />
    </div>
  );
}
