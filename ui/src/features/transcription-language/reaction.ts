import type { Invoke } from '../../services/ipc';
import { storeLanguagePreference } from '../../session/api';
import { resetVadState } from '../recording/api';
import {
  createPackService,
  createRecordingService,
  parseLanguagePackStatus,
} from '../speech-models';
import { saveTranscriptConfig, whisperEngineCommands } from '../whisper-models/api';
import { languageName, modeOf } from './languages';

// The transcription language picker's save and the sidebar's reaction to a new language, as
// flows over their calls, so that they run the same in tests.

export interface TranscriptConfig {
  provider: string;
  model: string;
  apiKey?: string | null;
}

export const DEFAULT_TRANSCRIPT_CONFIG: TranscriptConfig = {
  provider: 'localWhisper',
  model: 'large-v3',
};
export const WHISPER_SMALL = 'small';

export type Toast = (
  kind: 'success' | 'error' | 'info',
  title: string,
  description?: string,
) => void;
type Translate = (key: string, values?: Record<string, string>) => string;

function text(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export interface PickerSaveDeps {
  invoke: Invoke;
  onChange: (code: string) => void;
  track: (eventName: string, properties: Record<string, string>) => void;
  toast: Toast;
  t: Translate;
}

const ANALYTICS_MODE = {
  language: 'manual',
  'auto-detect': 'auto',
  'auto-translate': 'auto-translate',
};

// Stores the code, tells the sidebar without waiting for it, and reports the choice.
export async function saveLanguage(code: string, deps: PickerSaveDeps): Promise<boolean> {
  try {
    await storeLanguagePreference(code, deps.invoke);
  } catch (error) {
    deps.toast('error', deps.t('transcript.failedSaveLanguage'), text(error));
    return false;
  }
  deps.onChange(code);
  const name = languageName(code);
  deps.track('language_selected', {
    language_code: code,
    language_name: name,
    mode: ANALYTICS_MODE[modeOf(code)],
  });
  deps.toast(
    'success',
    deps.t('transcript.languagePreferenceSaved'),
    deps.t('transcript.languageSetTo', { language: name }),
  );
  return true;
}

// The code a mode button saves: the automatic codes, or the remembered language.
export function codeForMode(mode: ReturnType<typeof modeOf>, remembered: string): string {
  if (mode === 'auto-detect') return 'auto';
  if (mode === 'auto-translate') return 'auto-translate';
  return remembered;
}

// The language the mode button "Language" returns to when the picker opens on this code.
export function rememberedAt(code: string | null): string {
  return code !== null && modeOf(code) === 'language' ? code : 'en';
}

export interface ReactionDeps {
  invoke: Invoke;
  track: (eventName: string, properties: Record<string, string>) => void;
  trackSettingsChanged: (settingType: string, newValue: string) => void;
  toast: Toast;
  t: Translate;
  // The Whisper "small" download dialog opens; the download itself is started here.
  openDownload: () => void;
  // A configuration the sidebar saved.
  onSaved?: (config: TranscriptConfig) => void;
  log: Pick<Console, 'info' | 'warn' | 'error'>;
}

export type ProviderSwitch = 'parakeet' | 'kotoba' | 'korean' | 'whisper';

// Saves the configuration for the sidebar; a failure is only logged.
export async function saveSidebarConfig(
  config: TranscriptConfig,
  deps: ReactionDeps,
): Promise<boolean> {
  try {
    await saveTranscriptConfig(
      { provider: config.provider, model: config.model, apiKey: config.apiKey ?? null },
      deps.invoke,
    );
    deps.trackSettingsChanged('transcript_config', `${config.provider}_${config.model}`);
    deps.onSaved?.(config);
    return true;
  } catch (error) {
    deps.log.error('[Sidebar] Failed to save transcript config:', text(error));
    return false;
  }
}

async function smallAvailable(deps: ReactionDeps): Promise<boolean> {
  const whisper = whisperEngineCommands(deps.invoke);
  await whisper.init();
  const models = ((await whisper.getAvailableModels()) ?? []) as Array<{
    name?: string;
    status?: unknown;
  }>;
  return models.some((model) => model.name === WHISPER_SMALL && model.status === 'Available');
}

// Whisper "small", downloaded in the dialog when it is missing.
async function switchToSmall(deps: ReactionDeps): Promise<void> {
  if (await smallAvailable(deps)) {
    await saveSidebarConfig({ provider: 'localWhisper', model: WHISPER_SMALL }, deps);
    return;
  }
  deps.openDownload();
  void whisperEngineCommands(deps.invoke)
    .downloadModel(WHISPER_SMALL)
    .catch((error: unknown) =>
      deps.log.warn('[Sidebar] Whisper small download ended:', text(error)),
    );
}

const PACK = {
  ja: { own: 'kotoba', other: 'korean' },
  ko: { own: 'korean', other: 'kotoba' },
} as const;

// The sidebar's reaction after the picker stored `code`: the engine that fits the language.
export async function reactToLanguage(code: string, deps: ReactionDeps): Promise<ProviderSwitch> {
  deps.log.info('[Sidebar] Language change requested:', code);
  try {
    await resetVadState(deps.invoke);
  } catch (error) {
    deps.log.warn('[Sidebar] reset_vad_state failed:', text(error));
  }
  let provider: ProviderSwitch = 'whisper';
  if (code === 'en') {
    provider = 'parakeet';
    await saveSidebarConfig({ provider: 'parakeet', model: 'default' }, deps);
  } else if (code === 'ja' || code === 'ko') {
    const { own, other } = PACK[code];
    const engines = createRecordingService(deps.invoke);
    const pack = createPackService(own, engines);
    try {
      await createPackService(other, engines)
        .unloadModel()
        .catch(() => undefined);
      await pack.init();
      const status = parseLanguagePackStatus(await pack.getModelStatus());
      if (status.status === 'Available') {
        // The cloud route's gate refuses local work (the load answers false); the pack stays
        // the provider.
        if (!(await pack.isModelLoaded())) await pack.loadModel();
        provider = own;
        await saveSidebarConfig({ provider: own, model: 'default' }, deps);
      } else {
        await switchToSmall(deps);
      }
    } catch (error) {
      deps.log.error(`[Sidebar] ${own} setup failed:`, text(error));
      try {
        if (await smallAvailable(deps))
          await saveSidebarConfig({ provider: 'localWhisper', model: WHISPER_SMALL }, deps);
      } catch (fallback) {
        deps.log.error('[Sidebar] Whisper fallback failed:', text(fallback));
      }
    }
  } else {
    try {
      await switchToSmall(deps);
    } catch (error) {
      deps.log.error('[Sidebar] Multi-language setup failed:', text(error));
      deps.toast('error', deps.t('sidebar.failedMultiLanguage'));
    }
  }
  deps.track('language_selected', {
    language_code: code,
    source: 'sidebar',
    provider_switch: provider,
  });
  return provider;
}

// A failed or cancelled "small" download puts the language and configuration back.
export async function restoreLanguage(
  previous: { language: string; config: TranscriptConfig },
  deps: Pick<ReactionDeps, 'invoke' | 'log'>,
): Promise<void> {
  try {
    await storeLanguagePreference(previous.language, deps.invoke);
  } catch (error) {
    deps.log.error('[Sidebar] Failed to restore the language:', text(error));
  }
  try {
    const { provider, model, apiKey } = previous.config;
    await saveTranscriptConfig({ provider, model, apiKey: apiKey ?? null }, deps.invoke);
  } catch (error) {
    deps.log.error('[Sidebar] Failed to restore the transcript config:', text(error));
  }
}

export interface SpeedSample {
  progress: number;
  at: number; // milliseconds
}

// Megabytes per second between two progress samples of a download of `totalMb`.
export function downloadSpeed(
  previous: SpeedSample | null,
  next: SpeedSample,
  totalMb: number,
): number | null {
  if (!previous || next.at <= previous.at || next.progress < previous.progress) return null;
  return (((next.progress - previous.progress) / 100) * totalMb) / ((next.at - previous.at) / 1000);
}
