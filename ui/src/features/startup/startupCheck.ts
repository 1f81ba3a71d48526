import {
  createPackService,
  createRecordingService,
  getParakeetModels,
  type PackId,
  parseLanguagePackStatus,
} from '../speech-models';
import { createLocalAiApi, isLocalLlmLoaded } from '../local-ai/api';
import { getStoredModelConfig, saveStoredModelConfig } from '../model-settings/api';
import { saveTranscriptProvider } from '../speech-models/api';
import type { Invoke } from '../../services/ipc';
import { getLanguagePreferenceReply, storeLanguagePreference } from '../../session/api';

// The start-up check as pure view transitions plus the flow that drives them through its
// commands. The flow takes its calls, storage, clock and log, so it runs the same in tests.

export const IN_PROGRESS_KEY = 'murnavel-startup-check-in-progress';
export const AUTO_SETUP_DONE_KEY = 'murnavel-language-auto-setup-done';
export const PARAKEET_MODEL = 'parakeet-tdt-0.6b-v3-int8';
export const READY_PAUSE_MS = 500;

export type CheckLanguage = 'en' | 'ja' | 'ko';

// Exactly "ja" or "ko" picks its pack; every other display language is English here.
export function detectLanguage(code: string | null | undefined): CheckLanguage {
  return code === 'ja' || code === 'ko' ? code : 'en';
}

export const PACK_OF: Record<'ja' | 'ko', PackId> = { ja: 'kotoba', ko: 'korean' };

export interface CheckView {
  messageKey: string;
  progress: number;
  remaining: string | null;
  failed: boolean;
  error: string | null;
  // An error was seen: progress, warm-up and complete events no longer move the view.
  latched: boolean;
  closed: boolean;
}

export const initialView: CheckView = {
  messageKey: 'startup.checkingSystem',
  progress: 0,
  remaining: null,
  failed: false,
  error: null,
  latched: false,
  closed: false,
};

export type CheckAction =
  | { type: 'show'; key: string; progress?: number }
  | { type: 'parakeet-progress'; progress: number; seconds?: number }
  | { type: 'pack-progress'; progress: number; seconds?: number }
  | { type: 'warmup' }
  | { type: 'clear-remaining' }
  | { type: 'fail'; error: string }
  | { type: 'retry' }
  | { type: 'close' };

function percent(value: number): number {
  const p = Number(value);
  return 10 + (Number.isFinite(p) ? Math.min(100, Math.max(0, p)) : 0) * 0.85;
}

export function reduce(view: CheckView, action: CheckAction): CheckView {
  switch (action.type) {
    case 'show':
      return {
        ...view,
        messageKey: action.key,
        progress: action.progress ?? view.progress,
      };
    case 'parakeet-progress':
      if (view.latched) return view;
      return {
        ...view,
        messageKey: 'startup.settingUpTranscription',
        progress: percent(action.progress),
        remaining: remainingText(action.seconds),
      };
    case 'pack-progress':
      if (view.latched) return view;
      return {
        ...view,
        messageKey: 'startup.downloadingLanguagePack',
        progress: percent(action.progress),
        remaining: remainingText(action.seconds),
      };
    case 'warmup':
      if (view.latched) return view;
      return { ...view, messageKey: 'startup.optimizingLanguagePack', remaining: null };
    case 'clear-remaining':
      return { ...view, remaining: null };
    case 'fail':
      return {
        ...view,
        latched: true,
        failed: true,
        error: action.error,
        messageKey: 'startup.setupFailed',
        remaining: null,
      };
    case 'retry':
      return { ...view, failed: false, error: null, latched: false };
    case 'close':
      return { ...view, closed: true };
  }
}

// The seconds are rounded before the split, so 119.6 reads "2m remaining", not "1m 60s".
// 0 (or nothing) gives no text.
export function remainingText(seconds: number | null | undefined): string | null {
  const value = Number(seconds);
  if (seconds === null || seconds === undefined || !Number.isFinite(value)) return null;
  const total = Math.round(value);
  if (total <= 0) return null;
  if (total < 60) return `${total}s remaining`;
  if (total < 3600) {
    const minutes = Math.floor(total / 60);
    const rest = total % 60;
    return rest === 0 ? `${minutes}m remaining` : `${minutes}m ${rest}s remaining`;
  }
  const hours = Math.floor(total / 3600);
  return `${hours}h ${Math.floor((total % 3600) / 60)}m remaining`;
}

export interface CheckStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

export interface CheckLog {
  info(...args: unknown[]): void;
  warn(...args: unknown[]): void;
  error(...args: unknown[]): void;
}

export interface CheckDeps {
  invoke: Invoke;
  storage: CheckStorage;
  language: CheckLanguage;
  wait: (ms: number) => Promise<void>;
  log: CheckLog;
  dispatch: (action: CheckAction) => void;
  reload: () => void;
}

function text(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

function alreadyRunning(error: unknown): boolean {
  const message = text(error);
  return message.includes('already being downloaded') || message.includes('already in progress');
}

interface ModelRow {
  name?: unknown;
  status?: unknown;
}

interface ModelConfig {
  provider?: string;
  model?: string | null;
  whisperModel?: string | null;
  apiKey?: string | null;
  ollamaEndpoint?: string | null;
}

export interface StartupFlow {
  start(): Promise<void>;
  parakeetProgress(progress: number, seconds?: number): void;
  parakeetComplete(): Promise<void>;
  parakeetError(error: string): void;
  packProgress(progress: number, seconds?: number): void;
  packWarmup(): void;
  packComplete(): Promise<void>;
  packError(error: string): Promise<void>;
  retry(): void;
}

// The check's steps. The flow keeps its own copy of the latch so that events arriving
// between renders see it at once.
export function createStartupFlow(deps: CheckDeps): StartupFlow {
  const { invoke, storage, language, log } = deps;
  const packId = language === 'en' ? null : PACK_OF[language];
  const engines = createRecordingService(invoke);
  const pack = packId ? createPackService(packId, engines) : null;
  let started = false;
  let latched = false;
  let closing = false;

  const show = (key: string, progress?: number) =>
    deps.dispatch(progress === undefined ? { type: 'show', key } : { type: 'show', key, progress });
  const fail = (error: string) => {
    latched = true;
    deps.dispatch({ type: 'fail', error });
  };
  const markDone = () => storage.setItem(AUTO_SETUP_DONE_KEY, 'true');

  const saveTranscriptConfig = () => (packId ? saveTranscriptProvider(packId, invoke) : undefined);

  async function upgradeModel(): Promise<void> {
    try {
      const config = ((await getStoredModelConfig(invoke)) ?? {}) as ModelConfig;
      if (config.model && !config.model.startsWith('llama3.2')) return;
      await saveStoredModelConfig(
        {
          provider: config.provider ?? 'ollama',
          model: 'qwen2.5:3b',
          whisperModel: config.whisperModel ?? 'large-v3',
          apiKey: config.apiKey ?? null,
          ollamaEndpoint: config.ollamaEndpoint ?? null,
        },
        invoke,
      );
      log.info('[StartupCheck] CJK user detected — model upgraded to qwen2.5:3b');
    } catch (error) {
      log.error('[StartupCheck] Failed to upgrade CJK model config:', text(error));
    }
  }

  // True when the check may go on, false while a pack download carries it through events.
  async function languageSetup(): Promise<boolean> {
    if (storage.getItem(AUTO_SETUP_DONE_KEY) !== null) {
      if (!pack) return true;
      try {
        await pack.init();
        const status = parseLanguagePackStatus(await pack.getModelStatus());
        if (status.status === 'Available') return true;
        log.warn('[StartupCheck] Language pack no longer available, setting up again');
        storage.removeItem(AUTO_SETUP_DONE_KEY);
      } catch (error) {
        log.warn('[StartupCheck] Language pack status check failed:', text(error));
        return true;
      }
    }
    log.info('[StartupCheck] First launch — detected transcription language:', language);
    try {
      if ((await getLanguagePreferenceReply(invoke)) === null)
        await storeLanguagePreference(language, invoke);
    } catch (error) {
      log.warn('[StartupCheck] Failed to store language preference:', text(error));
    }
    if (!pack) {
      markDone();
      return true;
    }
    show('startup.checkingLanguage', 5);
    try {
      await pack.init();
      const status = parseLanguagePackStatus(await pack.getModelStatus());
      switch (status.status) {
        case 'Available':
          show('startup.loadingLanguagePack', 50);
          await pack.loadModel();
          await saveTranscriptConfig();
          await upgradeModel();
          markDone();
          return true;
        case 'Missing':
          show('startup.downloadingLanguagePack', 5);
          await pack.downloadModel();
          return false;
        case 'Downloading':
          show('startup.downloadingLanguagePack');
          return false;
        default:
          log.warn('[StartupCheck] Language pack corrupted, starting without it');
          markDone();
          return true;
      }
    } catch (error) {
      if (alreadyRunning(error)) {
        show('startup.downloadingLanguagePack');
        return false;
      }
      log.error('[StartupCheck] Language pack setup error (non-blocking):', text(error));
      markDone();
      return true;
    }
  }

  // Closes the screen; for Japanese, once the on-device language model is ready.
  async function readiness(): Promise<void> {
    if (closing || latched) return;
    closing = true;
    const close = () => {
      storage.removeItem(IN_PROGRESS_KEY);
      deps.dispatch({ type: 'close' });
    };
    if (language !== 'ja') return close();
    log.info('[StartupCheck] Japanese user — checking if Tessalune LLM is ready...');
    try {
      if (await isLocalLlmLoaded(invoke)) return close();
      show('startup.downloadingAiModel', 10);
      await createLocalAiApi(invoke).ensureLlmReadyForLanguage('ja', null);
      close();
    } catch (error) {
      if (text(error).includes('Local AI blocked')) return close();
      closing = false;
      fail(text(error));
    }
  }

  async function ready(): Promise<void> {
    if (latched || closing) return;
    show('startup.ready', 100);
    await deps.wait(READY_PAUSE_MS);
    await readiness();
  }

  async function afterParakeet(): Promise<void> {
    if (await languageSetup()) await ready();
  }

  return {
    async start() {
      if (started) {
        log.info('[StartupCheck] Already started, skipping');
        return;
      }
      started = true;
      log.info('[StartupCheck] Starting startup check...');
      storage.setItem(IN_PROGRESS_KEY, 'true');
      show('startup.checkingTranscription', 5);
      let available: boolean;
      try {
        // The list needs an initialised engine; a second init does nothing.
        await engines.parakeetInit();
        const models = ((await getParakeetModels(invoke)) ?? []) as ModelRow[];
        available = models.some((row) => row.name === PARAKEET_MODEL && row.status === 'Available');
        if (!available) {
          show('startup.settingUpTranscription', 10);
          await engines.parakeetDownloadModel(PARAKEET_MODEL);
        }
      } catch (error) {
        if (alreadyRunning(error)) {
          show('startup.settingUpTranscription');
          return;
        }
        fail(text(error));
        return;
      }
      if (available) await afterParakeet();
    },
    parakeetProgress(progress, seconds) {
      if (latched) return;
      deps.dispatch({ type: 'parakeet-progress', progress, seconds });
    },
    async parakeetComplete() {
      if (latched) return;
      deps.dispatch({ type: 'clear-remaining' });
      await afterParakeet();
    },
    parakeetError(error) {
      fail(error);
    },
    packProgress(progress, seconds) {
      if (latched) return;
      deps.dispatch({ type: 'pack-progress', progress, seconds });
    },
    packWarmup() {
      if (latched) return;
      deps.dispatch({ type: 'warmup' });
    },
    async packComplete() {
      if (latched || !pack) return;
      show('startup.loadingLanguagePack');
      try {
        const loaded = await pack.loadModel();
        await saveTranscriptConfig();
        if (loaded && !(await pack.isModelLoaded()))
          log.warn('[StartupCheck] Language pack reported as not loaded after load call');
      } catch (error) {
        log.error('[StartupCheck] Failed to load language pack:', text(error));
      }
      await upgradeModel();
      markDone();
      await ready();
    },
    async packError(error) {
      // Once the check has failed its view stays until the retry.
      if (latched) return;
      log.error('[StartupCheck] Language pack download failed (non-blocking):', error);
      markDone();
      await readiness();
    },
    retry() {
      log.info('[StartupCheck] Retrying...');
      started = false;
      latched = false;
      closing = false;
      deps.dispatch({ type: 'retry' });
      deps.reload();
    },
  };
}
