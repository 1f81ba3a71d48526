import { invoke as defaultInvoke, type Invoke } from '../../services/ipc';

// The native commands the local-AI preload uses.
export function createLocalAiApi(invoke: Invoke = defaultInvoke) {
  return {
    async setCloudRouteActive(active: boolean): Promise<void> {
      await invoke('set_cloud_route_active', { active });
    },
    async getLanguagePreference(): Promise<string | null> {
      const value = await invoke('get_language_preference');
      return typeof value === 'string' ? value : null;
    },
    async preloadLocalTranscriptionModel(): Promise<void> {
      await invoke('preload_local_transcription_model');
    },
    async ensureLlmReadyForLanguage(language: string): Promise<void> {
      await invoke('tessalune_llm_ensure_ready_for_language', { language, meetingId: null });
    },
  };
}

export type LocalAiApi = ReturnType<typeof createLocalAiApi>;

// Whether the local language engine holds a model.
export const isLocalLlmLoaded = async (): Promise<boolean> =>
  (await defaultInvoke('tessalune_llm_status')) === true;

export async function setLlmEngine(engine: string): Promise<void> {
  await defaultInvoke('set_llm_engine', { engine });
}
