import { invoke as defaultInvoke, type Invoke } from '../../services/ipc';
import { load as loadStore } from '../../services/store';
import { getTranslationLayerReply, setTranslationLayerEnabled } from '../preferences/api';

export const PROMPTS_STORE_FILE = 'prompts-cache.json';
export const PROMPTS_STORE_KEY = 'cachedPrompts';

// The native prompt cache and the store file the native side reads on its next lookup.
export function createPromptsApi(invoke: Invoke = defaultInvoke, load = loadStore) {
  return {
    async saveCache(promptsJson: string): Promise<void> {
      await invoke('prompts_save_cache', { promptsJson });
    },
    async clearCache(): Promise<void> {
      await invoke('prompts_clear_cache');
    },
    async readStoredSet(): Promise<unknown> {
      const store = await load(PROMPTS_STORE_FILE);
      return store.get(PROMPTS_STORE_KEY);
    },
    async writeStoredSet(set: unknown): Promise<void> {
      const store = await load(PROMPTS_STORE_FILE);
      await store.set(PROMPTS_STORE_KEY, set);
      await store.save();
    },
  };
}

export type PromptsApi = ReturnType<typeof createPromptsApi>;

// The meeting-questions system prompt as the native side keeps it.
export function createNativeSystemPrompt(invoke: Invoke = defaultInvoke) {
  return {
    async get(): Promise<string> {
      return String(await invoke('rag_get_system_prompt'));
    },
    async save(prompt: string): Promise<void> {
      await invoke('rag_save_system_prompt', { prompt });
    },
    async reset(): Promise<string> {
      return String(await invoke('rag_reset_system_prompt'));
    },
  };
}

// The translation switch's reading and save of the preference.
export function createTranslationLayerApi(invoke: Invoke = defaultInvoke) {
  return {
    async getEnabled(): Promise<boolean> {
      return (await getTranslationLayerReply(invoke)) === true;
    },
    setEnabled: (enabled: boolean) => setTranslationLayerEnabled(enabled, invoke),
  };
}

export type TranslationLayerApi = ReturnType<typeof createTranslationLayerApi>;
