import { track } from '../../services/analytics';
import { getUserNotes, saveUserNotes } from '../summary/api';
import type { NotesDeps } from './notesController';

export function nativeNotesDeps(): NotesDeps {
  return {
    load: (meetingId) => getUserNotes(meetingId),
    save: (meetingId, blocks) => saveUserNotes(meetingId, blocks),
    track,
    setTimeout: (callback, ms) => window.setTimeout(callback, ms),
    clearTimeout: (handle) => window.clearTimeout(handle as number),
  };
}
