import { track } from '../../services/analytics';
import { invoke } from '../../services/ipc';
import type { NotesDeps, StoredNotes } from './notesController';

export function nativeNotesDeps(): NotesDeps {
  return {
    load: async (meetingId) => (await invoke('api_get_user_notes', { meetingId })) as StoredNotes,
    save: async (meetingId, blocks) =>
      (await invoke('api_save_user_notes', { meetingId, contentJson: blocks })) as {
        updated_at: string;
      },
    track,
    setTimeout: (callback, ms) => window.setTimeout(callback, ms),
    clearTimeout: (handle) => window.clearTimeout(handle as number),
  };
}
