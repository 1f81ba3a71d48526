import { useEffect, useRef } from 'react';
import { getMeetingServices } from '../library';
import { listen } from '../../services/events';
import { isRecording, useRecordingState } from '../recording';
import type { ClassOccurrence } from './occurrences';
import { CLASS_STARTING, useSchoolMode } from './SchoolModeProvider';
import { SchoolRecording } from './schoolRecording';

// Invisible: turns class starts into recordings in the class's folder while school mode is on.
export function SchoolRecordingBridge() {
  const school = useSchoolMode();
  const { startRecording } = useRecordingState();
  const latest = useRef({ school, startRecording });
  useEffect(() => {
    latest.current = { school, startRecording };
  }, [school, startRecording]);

  const enabled = school.enabled;
  useEffect(() => {
    if (!enabled) return;
    const bridge = new SchoolRecording({
      state: () => latest.current.school,
      isRecording,
      startRecording: (config) => latest.current.startRecording(config),
      moveMeeting: (meetingId, folderId) =>
        getMeetingServices().folders.moveMeeting(meetingId, folderId),
      dispatch: (name, detail) => window.dispatchEvent(new CustomEvent(name, { detail })),
      log: console,
    });
    const onStarting = (event: Event) =>
      void bridge.onClassStarting((event as CustomEvent<ClassOccurrence | undefined>).detail);
    window.addEventListener(CLASS_STARTING, onStarting);
    let stopped = false;
    let unlisten: (() => void) | null = null;
    void listen('recording-started', (event) => {
      const payload = event.payload as { meeting_id?: unknown } | null;
      const id = typeof payload?.meeting_id === 'string' ? payload.meeting_id : undefined;
      void bridge.onRecordingStarted(id);
    }).then((stop) => (stopped ? stop() : (unlisten = stop)));
    return () => {
      stopped = true;
      window.removeEventListener(CLASS_STARTING, onStarting);
      unlisten?.();
    };
  }, [enabled]);
  return null;
}
