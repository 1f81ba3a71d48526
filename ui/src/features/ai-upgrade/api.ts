import { invoke } from '../../services/ipc';
import type { PackItemId } from './aiUpgrade';

const PACK_DOWNLOAD_COMMANDS: Record<PackItemId, string> = {
  'transcription-ja': 'kotoba_download_model',
  'transcription-ko': 'korean_download_model',
};

// Downloads the local language model for the language again.
export const ensureLlmReadyForLanguage = (language: string): Promise<unknown> =>
  invoke('tessalune_llm_ensure_ready_for_language', { language });

// Downloads a language pack's model again.
export const downloadPackModel = (id: PackItemId): Promise<unknown> =>
  invoke(PACK_DOWNLOAD_COMMANDS[id]);
