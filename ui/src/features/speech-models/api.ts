import { listen } from '../../services/events';
import { invoke as defaultInvoke, type Invoke } from '../../services/ipc';
import { saveTranscriptConfig, type EngineCommands } from '../whisper-models/api';

// A Parakeet catalogue entry as parakeet_get_available_models returns it.
export type ParakeetStatus =
  | 'Available'
  | 'Missing'
  | { Downloading: number | { progress: number } }
  | { Error: string }
  | { Corrupted: unknown };

export interface ParakeetModelInfo {
  name: string;
  path: string;
  size_mb: number;
  quantization: 'FP32' | 'Int8';
  speed: string;
  status: ParakeetStatus;
  description: string;
}

export interface PackModelInfo {
  name: string;
  status: unknown;
  size_bytes: number;
  path: string;
}

const LOCAL_AI_BLOCKED = 'Local AI blocked';

function message(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

// The Parakeet engine's commands the checks and flows call, answers as the native side gives
// them (the same calls as the Whisper engine's).
export function parakeetEngineCommands(call: Invoke = defaultInvoke): EngineCommands {
  return {
    init: () => call('parakeet_init'),
    getAvailableModels: () => call('parakeet_get_available_models'),
    hasAvailableModels: () => call('parakeet_has_available_models'),
    isModelLoaded: () => call('parakeet_is_model_loaded'),
    downloadModel: (modelName: string) => call('parakeet_download_model', { modelName }),
    validateModelReady: () => call('parakeet_validate_model_ready'),
  };
}

// A language pack's model commands, answers as the native side gives them.
export function packModelCommands(pack: 'korean' | 'kotoba', call: Invoke = defaultInvoke) {
  return {
    isModelLoaded: () => call(`${pack}_is_model_loaded`),
    loadModel: () => call(`${pack}_load_model`),
  };
}

// The native methods of the Parakeet and language-pack engines, one per command. Rejections
// reach the caller as the command's error string.
export function createRecordingService(invoke: Invoke = defaultInvoke) {
  const call = (command: string, args?: Record<string, unknown>) => invoke(command, args);
  const nothing = async (command: string, args?: Record<string, unknown>): Promise<void> => {
    await call(command, args);
  };
  // A pack load refused by the local-AI gate answers false instead of failing.
  const loadPack = async (load: () => Promise<unknown>): Promise<boolean> => {
    try {
      await load();
      return true;
    } catch (error) {
      if (message(error).includes(LOCAL_AI_BLOCKED)) return false;
      throw error;
    }
  };
  const parakeet = parakeetEngineCommands(invoke);
  const korean = packModelCommands('korean', invoke);
  const kotoba = packModelCommands('kotoba', invoke);
  return {
    parakeetInit: async () => {
      await parakeet.init();
    },
    preloadLocalTranscriptionModel: () => nothing('preload_local_transcription_model'),
    parakeetHasAvailableModels: async () => Boolean(await parakeet.hasAvailableModels()),
    parakeetIsModelLoaded: async () => Boolean(await parakeet.isModelLoaded()),
    parakeetValidateModelReady: async () => String(await parakeet.validateModelReady()),
    parakeetGetAvailableModels: async () =>
      (await parakeet.getAvailableModels()) as ParakeetModelInfo[],
    parakeetLoadModel: (modelName: string) => nothing('parakeet_load_model', { modelName }),
    parakeetGetCurrentModel: async () =>
      (await call('parakeet_get_current_model')) as string | null,
    parakeetTranscribeAudio: async (audioData: number[]) =>
      String(await call('parakeet_transcribe_audio', { audioData })),
    parakeetGetModelsDirectory: async () => String(await call('parakeet_get_models_directory')),
    parakeetDownloadModel: async (modelName: string) => {
      await parakeet.downloadModel(modelName);
    },
    parakeetCancelDownload: (modelName: string) =>
      nothing('parakeet_cancel_download', { modelName }),
    parakeetDeleteCorruptedModel: async (modelName: string) =>
      String(await call('parakeet_delete_corrupted_model', { modelName })),
    parakeetCheckAvailable: async () => Boolean(await call('parakeet_check_available')),
    parakeetOpenModelsFolder: () => nothing('open_parakeet_models_folder'),
    koreanInit: () => nothing('korean_init'),
    kotobaInit: () => nothing('kotoba_init'),
    koreanGetModelStatus: async () => String(await call('korean_get_model_status')),
    kotobaGetModelStatus: async () => String(await call('kotoba_get_model_status')),
    koreanGetModelInfo: async () => (await call('korean_get_model_info')) as PackModelInfo,
    kotobaGetModelInfo: async () => (await call('kotoba_get_model_info')) as PackModelInfo,
    koreanIsModelLoaded: async () => Boolean(await korean.isModelLoaded()),
    kotobaIsModelLoaded: async () => Boolean(await kotoba.isModelLoaded()),
    koreanLoadModel: () => loadPack(korean.loadModel),
    kotobaLoadModel: () => loadPack(kotoba.loadModel),
    koreanUnloadModel: async () => Boolean(await call('korean_unload_model')),
    kotobaUnloadModel: async () => Boolean(await call('kotoba_unload_model')),
    koreanDownloadModel: () => nothing('korean_download_model'),
    kotobaDownloadModel: () => nothing('kotoba_download_model'),
    koreanCancelDownload: () => nothing('korean_cancel_download'),
    kotobaCancelDownload: () => nothing('kotoba_cancel_download'),
  };
}

export type RecordingService = ReturnType<typeof createRecordingService>;
export const RecordingService: RecordingService = createRecordingService();

// The settings page's wrapper.
export function createParakeetService(service: RecordingService = RecordingService) {
  return {
    init: service.parakeetInit,
    getAvailableModels: service.parakeetGetAvailableModels,
    loadModel: service.parakeetLoadModel,
    getCurrentModel: service.parakeetGetCurrentModel,
    isModelLoaded: service.parakeetIsModelLoaded,
    transcribeAudio: service.parakeetTranscribeAudio,
    getModelsDirectory: service.parakeetGetModelsDirectory,
    downloadModel: service.parakeetDownloadModel,
    cancelDownload: service.parakeetCancelDownload,
    deleteCorruptedModel: service.parakeetDeleteCorruptedModel,
    hasAvailableModels: service.parakeetHasAvailableModels,
    validateModelReady: service.parakeetValidateModelReady,
    openModelsFolder: service.parakeetOpenModelsFolder,
  };
}
export const ParakeetService = createParakeetService();

export type PackId = 'kotoba' | 'korean';

export interface PackService {
  init: () => Promise<void>;
  getModelStatus: () => Promise<string>;
  getModelInfo: () => Promise<PackModelInfo>;
  isModelLoaded: () => Promise<boolean>;
  loadModel: () => Promise<boolean>;
  unloadModel: () => Promise<boolean>;
  downloadModel: () => Promise<void>;
  cancelDownload: () => Promise<void>;
}

export function createPackService(
  pack: PackId,
  service: RecordingService = RecordingService,
): PackService {
  if (pack === 'kotoba')
    return {
      init: service.kotobaInit,
      getModelStatus: service.kotobaGetModelStatus,
      getModelInfo: service.kotobaGetModelInfo,
      isModelLoaded: service.kotobaIsModelLoaded,
      loadModel: service.kotobaLoadModel,
      unloadModel: service.kotobaUnloadModel,
      downloadModel: service.kotobaDownloadModel,
      cancelDownload: service.kotobaCancelDownload,
    };
  return {
    init: service.koreanInit,
    getModelStatus: service.koreanGetModelStatus,
    getModelInfo: service.koreanGetModelInfo,
    isModelLoaded: service.koreanIsModelLoaded,
    loadModel: service.koreanLoadModel,
    unloadModel: service.koreanUnloadModel,
    downloadModel: service.koreanDownloadModel,
    cancelDownload: service.koreanCancelDownload,
  };
}
export const KotobaService = createPackService('kotoba');
export const KoreanService = createPackService('korean');

// The four events of a pack, while `handlers` are wanted; resolves to the unlisten function.
export async function listenPackEvents(
  pack: PackId,
  handlers: {
    progress: (progress: number) => void;
    warmupStarted: () => void;
    complete: () => void;
    error: (error: string) => void;
  },
): Promise<() => void> {
  const stops = await Promise.all([
    listen(`${pack}-download-progress`, (e) =>
      handlers.progress(Number((e.payload as { progress: number }).progress)),
    ),
    listen(`${pack}-warmup-started`, () => handlers.warmupStarted()),
    listen(`${pack}-download-complete`, () => handlers.complete()),
    listen(`${pack}-download-error`, (e) =>
      handlers.error(String((e.payload as { error: string }).error)),
    ),
  ]);
  return () => stops.forEach((stop) => stop());
}

// The Parakeet catalogue as the native side answers it.
export const getParakeetModels = (call: Invoke = defaultInvoke): Promise<unknown> =>
  parakeetEngineCommands(call).getAvailableModels();

// Makes a language pack the transcription provider.
export const saveTranscriptProvider = (provider: string, call: Invoke = defaultInvoke) =>
  saveTranscriptConfig({ provider, model: 'default', apiKey: null }, call);
