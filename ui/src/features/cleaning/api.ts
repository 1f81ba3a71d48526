import { invoke as nativeInvoke, type Invoke } from '../../services/ipc';
import type { CleanedSegment, CleaningConfig, CleaningService } from './services';

export type { CleaningConfig };

// The cleaning configuration as stored; null when none was saved.
export const readCleaningConfig = (invoke: Invoke = nativeInvoke): Promise<unknown> =>
  invoke('api_get_cleaning_config');

export async function saveCleaningConfig(
  configData: CleaningConfig,
  invoke: Invoke = nativeInvoke,
): Promise<void> {
  await invoke('api_save_cleaning_config', { configData });
}

// Transcript cleaning on native commands.
export function createLocalCleaningService(invoke: Invoke): CleaningService {
  return {
    getConfig: async () => (await readCleaningConfig(invoke)) as CleaningConfig,
    saveConfig: (configData) => saveCleaningConfig(configData, invoke),
    cleanBatch: async (request, meetingId) =>
      (await invoke('api_clean_transcript_batch', {
        request,
        meetingId: meetingId ?? null,
      })) as CleanedSegment[],
    updateCleanedText: async (meetingId, sequenceId, cleanedText) => {
      await invoke('api_update_transcript_cleaned_text', { meetingId, sequenceId, cleanedText });
    },
    recleanMeeting: async (meetingId, language) =>
      (await invoke('api_reclean_meeting', { meetingId, language: language ?? null })) as number,
  };
}
