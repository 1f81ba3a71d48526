import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { SettingRow, Switch } from '../../components';
import { createTranslationLayerApi, type TranslationLayerApi } from './api';
import type { Notices } from './notices';

export interface TranslationSwitchProps {
  notices: Notices;
  pushSettings: () => void;
  api?: TranslationLayerApi;
  log?: Pick<Console, 'warn' | 'error'>;
}

// The general tab's switch for translating generated text into the app language.
export function TranslationSwitch({
  notices,
  pushSettings,
  api = createTranslationLayerApi(),
  log = console,
}: TranslationSwitchProps) {
  const { t } = useTranslation();
  const [enabled, setEnabled] = useState(false);

  useEffect(() => {
    let live = true;
    api
      .getEnabled()
      .then((value) => {
        if (live) setEnabled(value);
      })
      .catch((error: unknown) => {
        log.warn('[PreferenceSettings] getTranslationLayerEnabled failed:', error);
      });
    return () => {
      live = false;
    };
    // Read once when the tab opens.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const toggle = async () => {
    const next = !enabled;
    try {
      await api.setEnabled(next);
      setEnabled(next);
      notices.success(
        next
          ? t('preferences.translationEnabled', 'Translation enabled')
          : t('preferences.translationDisabled', 'Translation disabled'),
      );
      pushSettings();
    } catch (error) {
      log.error('[PreferenceSettings] setTranslationLayerEnabled failed:', error);
      notices.error(
        t('preferences.translateAiOutputFailed', 'Failed to update translation setting'),
      );
    }
  };

  const label = t('preferences.translateAiOutput', 'Translate AI output to app language');
  return (
    <SettingRow
      testId="translation-switch"
      title={label}
      description={
        enabled
          ? t(
              'preferences.translateAiOutputOn',
              'Summaries, Ask Murna replies, action items, and briefings are translated to your selected app language. Adds ~1 LLM call per summary; Ask Murna skips translation when the reply already matches your language.',
            )
          : t(
              'preferences.translateAiOutputOff',
              'AI output stays in whatever language the model produces (typically English or a mix). Turn on to normalize all output to your selected app language.',
            )
      }
      control={<Switch checked={enabled} label={label} onCheckedChange={() => void toggle()} />}
    />
  );
}
