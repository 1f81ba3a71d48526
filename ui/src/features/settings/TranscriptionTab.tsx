import { useCallback, useEffect, useState, type MouseEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { notify } from '../../components';
import { CleaningSettings } from '../cleaning';
import {
  ParakeetModelManager,
  ParakeetService,
  type ParakeetModelManagerProps,
} from '../speech-models';
import {
  nativeTranscriptConfig,
  nativeWhisperModels,
  WhisperModelManager,
  type TranscriptConfigService,
  type WhisperModelService,
} from '../whisper-models';
import { useAuth } from '../../session/auth/AuthContext';
import { useRecordingState } from '../../session/recording/RecordingState';

export const PARAKEET_PROVIDER = 'parakeet';
export const WHISPER_PROVIDER = 'localWhisper';

interface Chosen {
  provider: string;
  model: string | null;
}

function ignoreClick(event: MouseEvent<HTMLElement>) {
  event.preventDefault();
  event.stopPropagation();
}

// What the tab reaches outside itself; tests replace any of it.
export interface TranscriptionTabDeps {
  config: TranscriptConfigService;
  parakeet: NonNullable<ParakeetModelManagerProps['service']>;
  whisper: WhisperModelService;
  listen?: ParakeetModelManagerProps['listen'];
  storage?: Pick<Storage, 'getItem' | 'setItem'>;
}

const defaultDeps: TranscriptionTabDeps = {
  config: nativeTranscriptConfig,
  parakeet: ParakeetService,
  whisper: nativeWhisperModels,
};

// The transcription tab: the Parakeet and Whisper models, of which the one of the stored
// transcription configuration is the chosen one (choosing a model in either list makes its
// engine the configuration), then transcript cleaning. While a recording runs or is being
// finished, the models cannot be changed.
export function TranscriptionTab({ deps: given }: { deps?: Partial<TranscriptionTabDeps> }) {
  const deps = { ...defaultDeps, ...given };
  const { t } = useTranslation();
  const { syncSettingsToCloud } = useAuth();
  const { hasActiveRecording, isRecordingDisabled } = useRecordingState();
  const locked = hasActiveRecording || isRecordingDisabled;
  const config = deps.config;
  const [chosen, setChosen] = useState<Chosen | null>(null);

  useEffect(() => {
    let active = true;
    config.get().then(
      (value) => {
        if (active) setChosen({ provider: value.provider, model: value.model || null });
      },
      (error: unknown) => {
        console.warn('[TranscriptionTab] Failed to read the transcription settings:', error);
        if (active) setChosen({ provider: '', model: null });
      },
    );
    return () => {
      active = false;
    };
  }, [config]);

  const store = useCallback(
    async (provider: string, model: string) => {
      await config.save({ provider, model, apiKey: null });
      syncSettingsToCloud();
    },
    [config, syncSettingsToCloud],
  );

  const chooseParakeet = useCallback((model: string | null) => {
    setChosen((current) => {
      if (model) return { provider: PARAKEET_PROVIDER, model };
      // A deleted Parakeet model leaves no model chosen, whatever engine that was.
      return current?.provider === PARAKEET_PROVIDER ? { ...current, model: null } : current;
    });
  }, []);

  const chooseWhisper = useCallback(
    (model: string) => {
      setChosen({ provider: WHISPER_PROVIDER, model });
      store(WHISPER_PROVIDER, model).catch((error: unknown) => {
        console.error('[TranscriptionTab] Failed to save the chosen Whisper model:', error);
        notify.error(t('whisperModels.saveFailed'), String(error));
      });
    },
    [store, t],
  );

  const saveParakeet = useCallback((model: string) => store(PARAKEET_PROVIDER, model), [store]);

  if (!chosen) return null;
  const parakeetInUse = chosen.provider === PARAKEET_PROVIDER;
  const whisperInUse = chosen.provider === WHISPER_PROVIDER;
  return (
    <div className="settings-column">
      {locked && (
        <p className="transcript-models-locked" role="status">
          {t('transcriptSettings.cannotChangeDuringRecording')}
        </p>
      )}
      <fieldset
        className="transcript-models"
        disabled={locked}
        aria-disabled={locked}
        // A disabled fieldset stops its controls in a browser; this stops every click too.
        onClickCapture={locked ? ignoreClick : undefined}
      >
        <ParakeetModelManager
          service={deps.parakeet}
          listen={deps.listen}
          selectedModel={parakeetInUse ? chosen.model : null}
          autoSelect={parakeetInUse}
          onSelect={chooseParakeet}
          save={saveParakeet}
        />
        <WhisperModelManager
          service={deps.whisper}
          listen={deps.listen}
          storage={deps.storage}
          selectedModel={whisperInUse ? chosen.model : null}
          autoSelect={whisperInUse}
          onSelect={chooseWhisper}
        />
      </fieldset>
      <CleaningSettings />
    </div>
  );
}
