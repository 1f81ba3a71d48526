import { useEffect, useMemo, useSyncExternalStore } from 'react';
import { nativeNotesDeps } from './api';
import { NotesController, type NotesDeps } from './notesController';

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
