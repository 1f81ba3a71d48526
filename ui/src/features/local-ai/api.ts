import { createLanguagePreference } from '../../session/api';
import { invoke as defaultInvoke, type Invoke } from '../../services/ipc';

// The native commands the local-AI preload uses.
export function createLocalAiApi(invoke: Invoke = defaultInvoke) {
  return {
    async setCloudRouteActive(active: boolean): Promise<void> {
      await invoke('set_cloud_route_active', { active });
    },
    getLanguagePreference: (): Promise<string | null> =>
      createLanguagePreference(invoke).getLanguage(),
    async preloadLocalTranscriptionModel(): Promise<void> {
      await invoke('preload_local_transcription_model');
    },
    // Loads (downloading first when needed) the local model that serves `language`.
    async ensureLlmReadyForLanguage(language: string, meetingId: string | null = null) {
      await invoke('tessalune_llm_ensure_ready_for_language', { language, meetingId });
    },
  };
}

export type LocalAiApi = ReturnType<typeof createLocalAiApi>;

// Whether the local language engine holds a model.
export const isLocalLlmLoaded = async (invoke: Invoke = defaultInvoke): Promise<boolean> =>
  (await invoke('tessalune_llm_status')) === true;

export async function setLlmEngine(engine: string): Promise<void> {
  await defaultInvoke('set_llm_engine', { engine });
}
