import { useCallback, useState } from 'react';
import { MEETING_CONTEXT_PREFIX } from './panelCopy';

function read(meetingId: string): string {
  try {
    return localStorage.getItem(MEETING_CONTEXT_PREFIX + meetingId) ?? '';
  } catch {
    return '';
  }
}

// A meeting's context text, kept in the page's storage under "meeting_context_{id}": written
// on every change and removed when it becomes empty.
export function useMeetingContext(meetingId: string): [string, (text: string) => void] {
  const [held, setHeld] = useState(() => ({ meetingId, text: read(meetingId) }));
  if (held.meetingId !== meetingId) setHeld({ meetingId, text: read(meetingId) });
  const update = useCallback(
    (next: string) => {
      setHeld({ meetingId, text: next });
      try {
        if (next) localStorage.setItem(MEETING_CONTEXT_PREFIX + meetingId, next);
        else localStorage.removeItem(MEETING_CONTEXT_PREFIX + meetingId);
      } catch (error) {
        console.warn('Failed to store the meeting context:', error);
      }
    },
    [meetingId],
  );
  return [held.meetingId === meetingId ? held.text : read(meetingId), update];
}
