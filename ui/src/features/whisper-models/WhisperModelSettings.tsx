import { useCallback, useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { notify } from '../../components';
import { nativeTranscriptConfig, type TranscriptConfigService } from './api';
import { WhisperModelManager, type WhisperModelManagerProps } from './WhisperModelManager';

export const WHISPER_PROVIDER = 'localWhisper';

// The Whisper list bound to the stored transcription configuration: it opens on the configured
// model, and picking a model (or finishing its download) makes local Whisper with that model
// the configuration recordings use.
export function WhisperModelSettings({
  config = nativeTranscriptConfig,
  ...manager
}: Omit<WhisperModelManagerProps, 'selectedModel' | 'onSelect'> & {
  config?: TranscriptConfigService;
}) {
  const { t } = useTranslation();
  const [stored, setStored] = useState<{ model: string | null } | null>(null);
  useEffect(() => {
    let active = true;
    config.get().then(
      (value) => {
        if (active) setStored({ model: value.provider === WHISPER_PROVIDER ? value.model : null });
      },
      (error: unknown) => {
        console.warn('[WhisperModelSettings] Failed to read the transcription settings:', error);
        if (active) setStored({ model: null });
      },
    );
    return () => {
      active = false;
    };
  }, [config]);

  const choose = useCallback(
    (model: string) => {
      config.save({ provider: WHISPER_PROVIDER, model, apiKey: null }).then(
        () => setStored({ model }),
        (error: unknown) => {
          console.error('[WhisperModelSettings] Failed to save the chosen model:', error);
          notify.error(t('whisperModels.saveFailed'), String(error));
        },
      );
    },
    [config, t],
  );

  if (!stored) return null;
  return <WhisperModelManager {...manager} selectedModel={stored.model} onSelect={choose} />;
}
