import { createContext, useCallback, useContext, useEffect, useState } from 'react';
import { load } from '../../services/store';

// What the frame reads of the recording holder; the recording feature's provider supplies it.
export interface RecordingStateValue {
  isRecording: boolean;
  isPaused: boolean;
  hasActiveRecording: boolean;
  isPreparingModel: boolean;
  // Recording is switched off while a finished recording is processed.
  isRecordingDisabled: boolean;
  activeRecordingMeetingId: string | null;
  // Active (unpaused) duration of the running recording.
  durationSeconds: number;
  stopRecording: () => Promise<void>;
  forceCloudMode: boolean;
  setForceCloudMode: (on: boolean) => Promise<void>;
  setMeetingStatus: (meetingId: string, status: string) => void;
}

export const RecordingStateContext = createContext<RecordingStateValue | null>(null);

export function useRecordingState(): RecordingStateValue {
  const value = useContext(RecordingStateContext);
  if (!value) throw new Error('useRecordingState must be used within a recording state provider');
  return value;
}

export const FORCE_CLOUD_KEY = 'forceCloudMode';

// `forceCloudMode` as kept in `settings.json`.
export function useForceCloudMode(): [boolean, (on: boolean) => Promise<void>] {
  const [on, setOn] = useState(false);
  useEffect(() => {
    let live = true;
    load('settings.json')
      .then((store) => store.get(FORCE_CLOUD_KEY))
      .then((value) => {
        if (live) setOn(value === true);
      })
      .catch((error: unknown) =>
        console.warn('[RecordingState] forceCloudMode read failed:', String(error)),
      );
    return () => {
      live = false;
    };
  }, []);
  const set = useCallback(async (next: boolean) => {
    const store = await load('settings.json');
    await store.set(FORCE_CLOUD_KEY, next);
    await store.save();
    setOn(next);
  }, []);
  return [on, set];
}

// "m:ss" for a duration in seconds.
export function formatDuration(seconds: number): string {
  const whole = Math.max(0, Math.floor(seconds));
  const minutes = Math.floor(whole / 60);
  const rest = whole % 60;
  return `${minutes}:${String(rest).padStart(2, '0')}`;
}
