import { useEffect, useMemo, useSyncExternalStore } from 'react';
import { track } from '../../services/analytics';
import { invoke } from '../../services/ipc';
import { NotesController, type NotesDeps, type StoredNotes } from './notesController';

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

// The open meeting's notes; switching meetings or leaving the page saves unsaved edits.
export function useUserNotes(meetingId: string | null, deps?: NotesDeps) {
  const controller = useMemo(() => new NotesController(deps ?? nativeNotesDeps()), [deps]);
  const state = useSyncExternalStore(
    (listener) => controller.subscribe(listener),
    () => controller.state,
  );
  useEffect(() => {
    void controller.open(meetingId);
  }, [controller, meetingId]);
  useEffect(() => () => controller.leave(), [controller]);
  return { controller, state };
}
