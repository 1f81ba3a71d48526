import { Check, Keyboard, Mic, Sparkles, Wand2 } from 'lucide-react';
import { useEffect, useLayoutEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Button, Card, Switch } from '../../../components';
import { dictationBridge, type DictationBridge } from '../api';
import { ExclusionEditor, ModeCards, ShortcutPresets } from '../settings/Controls';
import { useDictation } from '../DictationContext';
import { AX_POLL_MS, canGoOn, clampStep, ONBOARDING_STEPS, primaryKey, STEP } from './onboarding';
import { displayShortcut } from '../settings/shortcut';
import { ShortcutRecorder } from '../settings/ShortcutRecorder';

export type RequestAudio = () => Promise<MediaStream>;

const requestAudio: RequestAudio = () => navigator.mediaDevices.getUserMedia({ audio: true });

// The six onboarding steps: what dictation does, the microphone, typing into other
// applications, screen context, the shortcut, and a first try.
export function OnboardingWizard({
  startStep,
  onStepChange,
  bridge = dictationBridge,
  askForAudio = requestAudio,
}: {
  startStep: number | null;
  // Told the step shown, at first and after each move, before the page is painted.
  onStepChange?: (step: number) => void;
  bridge?: DictationBridge;
  askForAudio?: RequestAudio;
}) {
  const { t } = useTranslation();
  const { config, updateSettings, setEnabled, completeOnboarding, clearRequestedOnboardingStep } =
    useDictation();
  const [step, setStep] = useState(() => clampStep(startStep));
  const [mic, setMic] = useState<'unknown' | 'granted' | 'denied'>('unknown');
  const [axGranted, setAxGranted] = useState(false);
  const [finishing, setFinishing] = useState(false);
  const settings = config?.settings ?? null;

  useLayoutEffect(() => onStepChange?.(step), [step, onStepChange]);

  // While the permission step shows and the permission is missing: at once, then every 1.5 s.
  useEffect(() => {
    if (step !== STEP.accessibility || axGranted) return;
    let stopped = false;
    const check = () => {
      bridge
        .checkAccessibilityPermission()
        .then((granted) => {
          if (!stopped && granted) setAxGranted(true);
        })
        .catch(() => {});
    };
    check();
    const timer = setInterval(check, AX_POLL_MS);
    return () => {
      stopped = true;
      clearInterval(timer);
    };
  }, [step, axGranted, bridge]);

  const save = (partial: Parameters<typeof updateSettings>[0]) => {
    updateSettings(partial).catch((error: unknown) =>
      console.warn('[dictation] settings change failed:', error),
    );
  };

  const allowMicrophone = async () => {
    try {
      const stream = await askForAudio();
      for (const track of stream.getTracks()) track.stop();
      setMic('granted');
    } catch {
      setMic('denied');
    }
  };

  const finish = async () => {
    setFinishing(true);
    try {
      await setEnabled(true);
      await completeOnboarding();
      // The wizard closes, also when a request had opened it again.
      clearRequestedOnboardingStep();
      await bridge.start().catch(() => {});
    } catch (error) {
      console.warn('[dictation] onboarding finish failed:', error);
    } finally {
      setFinishing(false);
    }
  };

  const next = () => {
    if (step === ONBOARDING_STEPS - 1) void finish();
    else setStep(step + 1);
  };
  const hotkey = settings?.hotkey ?? 'F9';
  const sampleRaw = t('dictation.onboarding.sampleRaw');

  let content;
  switch (step) {
    case STEP.intro:
      content = (
        <>
          <h3>{t('dictation.onboarding.introTitle')}</h3>
          <p className="dictation-muted">{t('dictation.onboarding.introSubtitle')}</p>
          <div className="dictation-tiles">
            <div className="dictation-tile">
              <Mic size={18} aria-hidden="true" />
              <span className="dictation-tile-title">{t('dictation.onboarding.tileSayTitle')}</span>
              <em className="dictation-muted">{sampleRaw}</em>
            </div>
            <div className="dictation-tile">
              <Wand2 size={18} aria-hidden="true" />
              <span className="dictation-tile-title">
                {t('dictation.onboarding.tilePolishTitle')}
              </span>
              <span className="dictation-muted">{t('dictation.onboarding.tilePolishBody')}</span>
            </div>
            <div className="dictation-tile">
              <Keyboard size={18} aria-hidden="true" />
              <span className="dictation-tile-title">
                {t('dictation.onboarding.tileTypeTitle')}
              </span>
              <span>{t('dictation.onboarding.sampleClean')}</span>
            </div>
          </div>
        </>
      );
      break;
    case STEP.microphone:
      content = (
        <>
          <h3>{t('dictation.onboarding.micTitle')}</h3>
          <p className="dictation-muted">{t('dictation.onboarding.micBody')}</p>
          {mic === 'granted' ? (
            <p className="dictation-granted" role="status" data-testid="onboarding-mic-granted">
              <Check size={14} aria-hidden="true" /> {t('dictation.onboarding.micGranted')}
            </p>
          ) : (
            <div className="dictation-row">
              <Button
                variant="primary"
                icon={<Mic size={14} />}
                onClick={() => void allowMicrophone()}
              >
                {t('dictation.onboarding.allowMicrophone')}
              </Button>
            </div>
          )}
          {mic === 'denied' && (
            <p className="dictation-denied" role="alert" data-testid="onboarding-mic-denied">
              {t('dictation.onboarding.micDenied')}
            </p>
          )}
        </>
      );
      break;
    case STEP.accessibility:
      content = (
        <>
          <h3>{t('dictation.onboarding.axTitle')}</h3>
          <p className="dictation-muted">{t('dictation.onboarding.axBody')}</p>
          <p className="dictation-muted">{t('dictation.onboarding.axReassurance')}</p>
          <ol className="dictation-steps">
            <li>{t('dictation.onboarding.axStep1')}</li>
            <li>{t('dictation.onboarding.axStep2')}</li>
            <li>{t('dictation.onboarding.axStep3')}</li>
          </ol>
          {axGranted ? (
            <p className="dictation-granted" role="status" data-testid="onboarding-ax-granted">
              <Check size={14} aria-hidden="true" /> {t('dictation.onboarding.axGranted')}
            </p>
          ) : (
            <>
              <div className="dictation-row">
                <Button
                  onClick={() => void bridge.openAccessibilitySettings().catch(() => {})}
                  data-testid="onboarding-open-settings"
                >
                  {t('dictation.onboarding.openSystemSettings')}
                </Button>
              </div>
              <p className="dictation-muted" role="status" data-testid="onboarding-ax-waiting">
                {t('dictation.onboarding.axWaiting')}
              </p>
            </>
          )}
        </>
      );
      break;
    case STEP.context:
      content = settings && (
        <>
          <h3>{t('dictation.onboarding.contextTitle')}</h3>
          <p className="dictation-muted">{t('dictation.onboarding.contextBody')}</p>
          <div className="dictation-row">
            <Switch
              checked={settings.screen_context_enabled}
              label={t('dictation.settings.screenContextToggle')}
              onCheckedChange={(on) => save({ screen_context_enabled: on })}
            />
            <span>{t('dictation.settings.screenContextToggle')}</span>
          </div>
          <p className="dictation-muted">{t('dictation.privacyNote')}</p>
          {settings.screen_context_enabled && (
            <ExclusionEditor
              value={settings.screen_context_exclusions}
              onChange={(screen_context_exclusions) => save({ screen_context_exclusions })}
            />
          )}
        </>
      );
      break;
    case STEP.shortcut:
      content = settings && (
        <>
          <h3>{t('dictation.onboarding.hotkeyTitle')}</h3>
          <p className="dictation-muted">{t('dictation.onboarding.hotkeyBody')}</p>
          <div className="dictation-row">
            <ShortcutRecorder
              value={settings.hotkey}
              onChange={(value) => save({ hotkey: value })}
            />
            <ShortcutPresets
              value={settings.hotkey}
              onChange={(value) => save({ hotkey: value })}
            />
          </div>
          <ModeCards value={settings.mode} onChange={(mode) => save({ mode })} />
        </>
      );
      break;
    default:
      content = (
        <>
          <h3>{t('dictation.onboarding.tryTitle')}</h3>
          <p className="dictation-muted">
            {t('dictation.onboarding.tryBody', { hotkey: displayShortcut(hotkey) })}
          </p>
          <blockquote className="dictation-sample">“{sampleRaw}”</blockquote>
        </>
      );
  }

  return (
    <Card className="dictation-onboarding" data-testid="dictation-onboarding" data-step={step}>
      <div className="dictation-onboarding-header">
        <Sparkles size={16} aria-hidden="true" />
        <span className="dictation-muted" data-testid="onboarding-step-label">
          {t('dictation.onboarding.stepLabel', { current: step + 1, total: ONBOARDING_STEPS })}
        </span>
        <span className="dictation-grow" />
        <span className="dictation-dots" aria-hidden="true">
          {Array.from({ length: ONBOARDING_STEPS }, (_, i) => (
            <span key={i} className="dictation-dot" data-current={i === step ? '' : undefined} />
          ))}
        </span>
      </div>
      <div className="dictation-onboarding-body">{content}</div>
      <div className="dictation-onboarding-footer">
        {step > 0 && (
          <Button variant="ghost" onClick={() => setStep(step - 1)}>
            {t('common.back')}
          </Button>
        )}
        <span className="dictation-grow" />
        {step === STEP.context && (
          <Button variant="ghost" onClick={() => setStep(step + 1)}>
            {t('dictation.onboarding.skipForNow')}
          </Button>
        )}
        <Button
          variant="primary"
          disabled={
            finishing || !canGoOn(step, { microphone: mic === 'granted', accessibility: axGranted })
          }
          onClick={next}
          data-testid="onboarding-next"
        >
          {t(primaryKey(step))}
        </Button>
      </div>
    </Card>
  );
}
