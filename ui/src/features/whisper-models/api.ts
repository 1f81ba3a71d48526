import { invoke, type Invoke } from '../../services/ipc';
import type { ModelInfo } from './types';

// The Whisper commands on the native transport: one method per command.
export interface WhisperModelService {
  whisperInit(): Promise<void>;
  whisperGetAvailableModels(): Promise<ModelInfo[]>;
  whisperLoadModel(modelName: string): Promise<void>;
  whisperGetCurrentModel(): Promise<string | null>;
  whisperIsModelLoaded(): Promise<boolean>;
  whisperTranscribeAudio(audioData: number[]): Promise<string>;
  whisperGetModelsDirectory(): Promise<string>;
  whisperDownloadModel(modelName: string): Promise<void>;
  whisperCancelDownload(modelName: string): Promise<void>;
  whisperDeleteCorruptedModel(modelName: string): Promise<string>;
  whisperHasAvailableModels(): Promise<boolean>;
  whisperValidateModelReady(): Promise<string>;
  whisperOpenModelsFolder(): Promise<void>;
}

function expect<T>(command: string, value: unknown, ok: (v: unknown) => boolean): T {
  if (!ok(value)) throw `${command}: unexpected answer`;
  return value as T;
}
const isString = (v: unknown) => typeof v === 'string';
const isBoolean = (v: unknown) => typeof v === 'boolean';

// The Whisper engine's commands the checks and flows call, answers as the native side gives them.
export function whisperEngineCommands(call: Invoke = invoke) {
  return {
    init: () => call('whisper_init'),
    getAvailableModels: () => call('whisper_get_available_models'),
    hasAvailableModels: () => call('whisper_has_available_models'),
    isModelLoaded: () => call('whisper_is_model_loaded'),
    downloadModel: (modelName: string) => call('whisper_download_model', { modelName }),
    validateModelReady: () => call('whisper_validate_model_ready'),
  };
}

export type EngineCommands = ReturnType<typeof whisperEngineCommands>;

const whisper = () => whisperEngineCommands(invoke);

export const nativeWhisperModels: WhisperModelService = {
  async whisperInit() {
    await whisper().init();
  },
  async whisperGetAvailableModels() {
    const value = await whisper().getAvailableModels();
    return expect<ModelInfo[]>('whisper_get_available_models', value, Array.isArray);
  },
  async whisperLoadModel(modelName) {
    await invoke('whisper_load_model', { modelName });
  },
  async whisperGetCurrentModel() {
    const value = await invoke('whisper_get_current_model');
    return value === null ? null : expect<string>('whisper_get_current_model', value, isString);
  },
  async whisperIsModelLoaded() {
    return expect<boolean>('whisper_is_model_loaded', await whisper().isModelLoaded(), isBoolean);
  },
  async whisperTranscribeAudio(audioData) {
    const value = await invoke('whisper_transcribe_audio', { audioData });
    return expect<string>('whisper_transcribe_audio', value, isString);
  },
  async whisperGetModelsDirectory() {
    const value = await invoke('whisper_get_models_directory');
    return expect<string>('whisper_get_models_directory', value, isString);
  },
  async whisperDownloadModel(modelName) {
    await whisper().downloadModel(modelName);
  },
  async whisperCancelDownload(modelName) {
    await invoke('whisper_cancel_download', { modelName });
  },
  async whisperDeleteCorruptedModel(modelName) {
    const value = await invoke('whisper_delete_corrupted_model', { modelName });
    return expect<string>('whisper_delete_corrupted_model', value, isString);
  },
  async whisperHasAvailableModels() {
    const value = await whisper().hasAvailableModels();
    return expect<boolean>('whisper_has_available_models', value, isBoolean);
  },
  async whisperValidateModelReady() {
    const value = await whisper().validateModelReady();
    return expect<string>('whisper_validate_model_ready', value, isString);
  },
  async whisperOpenModelsFolder() {
    await invoke('open_models_folder');
  },
};

// The transcription configuration as stored (provider, model, key state).
export const getTranscriptConfig = (call: Invoke = invoke): Promise<unknown> =>
  call('api_get_transcript_config');

export interface TranscriptConfigSave {
  provider: string;
  model: string;
  apiKey: string | null;
}

// Stores the transcription configuration (the provider, its model and key).
export async function saveTranscriptConfig(
  { provider, model, apiKey }: TranscriptConfigSave,
  call: Invoke = invoke,
): Promise<void> {
  await call('api_save_transcript_config', { provider, model, apiKey });
}

// The transcription configuration the meeting library stores; the recording engines read it.
export interface TranscriptConfigService {
  get(): Promise<{ provider: string; model: string }>;
  save(config: TranscriptConfigSave): Promise<void>;
}

export const nativeTranscriptConfig: TranscriptConfigService = {
  async get() {
    const value = (await getTranscriptConfig()) as {
      provider?: unknown;
      model?: unknown;
    } | null;
    return {
      provider: typeof value?.provider === 'string' ? value.provider : '',
      model: typeof value?.model === 'string' ? value.model : '',
    };
  },
  save: (config) => saveTranscriptConfig(config),
};
