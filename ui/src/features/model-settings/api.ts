import { invoke, type Invoke } from '../../services/ipc';

// Sent by the native side, and by the settings screen, after the configuration was saved.
export const MODEL_CONFIG_UPDATED = 'model-config-updated';

// The summary-model configuration as the native side holds it.
export interface ModelConfig {
  provider: string;
  model: string;
  whisperModel: string;
  // The stored key of `provider`; null when none is stored or the provider needs none.
  apiKey: string | null;
  ollamaEndpoint: string | null;
}

export interface ModelConfigSave {
  provider: string;
  model: string;
  whisperModel: string;
  // Null or empty keeps the stored key.
  apiKey: string | null;
  ollamaEndpoint: string | null;
}

function text(value: unknown): string | null {
  return typeof value === 'string' ? value : null;
}

// Null when nothing is configured (the settings row is missing).
export function parseModelConfig(answer: unknown): ModelConfig | null {
  if (typeof answer !== 'object' || answer === null) return null;
  const raw = answer as Record<string, unknown>;
  return {
    provider: text(raw['provider']) ?? '',
    model: text(raw['model']) ?? '',
    whisperModel: text(raw['whisperModel']) ?? '',
    apiKey: text(raw['apiKey']) || null,
    ollamaEndpoint: text(raw['ollamaEndpoint']),
  };
}

// The native commands behind the AI Assistant settings. Every failure is the native error text.
export function createModelSettingsApi(invoke: Invoke) {
  return {
    async getModelConfig(): Promise<ModelConfig | null> {
      return parseModelConfig(await getStoredModelConfig(invoke));
    },
    saveModelConfig: (save: ModelConfigSave) => saveStoredModelConfig(save, invoke),
    // Whether a key of `provider` is stored; the key itself stays out of the screen.
    async hasApiKey(provider: string): Promise<boolean> {
      const key = await invoke('api_get_api_key', { provider });
      return typeof key === 'string' && key !== '';
    },
    async deleteApiKey(provider: string): Promise<void> {
      await invoke('api_delete_api_key', { provider, authToken: null });
    },
  };
}

export type ModelSettingsApi = ReturnType<typeof createModelSettingsApi>;

// The stored model configuration as the native side answers it.
export const getStoredModelConfig = (call: Invoke = invoke): Promise<unknown> =>
  call('api_get_model_config');

export async function saveStoredModelConfig(
  save: ModelConfigSave,
  call: Invoke = invoke,
): Promise<void> {
  await call('api_save_model_config', { ...save });
}

// Stores `provider`'s key alone; the configuration stays.
export async function saveApiKeyOnly(
  provider: string,
  apiKey: string,
  call: Invoke = invoke,
): Promise<void> {
  await call('api_save_api_key_only', { provider, apiKey, authToken: null });
}
