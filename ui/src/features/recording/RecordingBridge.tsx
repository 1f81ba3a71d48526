import { useCallback, useEffect, useRef, useState } from 'react';
import { useNavigate } from 'react-router';
import { toast } from 'sonner';
import { useAuth } from '../../session/auth/AuthContext';
import { Checkbox } from '../../components';
import { track } from '../../services/analytics';
import { once } from '../../services/events';
import { load } from '../../services/store';
import { getParakeetModels } from '../speech-models';
import { EngineDialog } from './start/EngineDialog';
import { engineInstalled, PARAKEET_CHECKED_KEY } from './start/engineInstall';
import { defaultMeetingName } from './start/orchestrator';
import { useRecordingState } from './RecordingStateProvider';
import './recording.css';
import { startFailureNotice } from './start/startFailure';

declare global {
  interface Window {
    handleRecordingStop?: () => void;
  }
}

export const LAST_ERROR_KEY = 'murnavel:lastRecordingError';
export const AUTO_START_KEY = 'autoStartRecording';
const REMINDER_KEY = 'show_recording_notification';

function RecordingReminder({ id }: { id: string | number }) {
  const [dontShow, setDontShow] = useState(false);
  return (
    <div className="recording-reminder" role="status" data-testid="recording-reminder">
      <strong>Recording Started</strong>
      <p className="recording-reminder-text">
        Remember to inform all participants that this session is being recorded.
      </p>
      <label className="recording-reminder-choice">
        <Checkbox checked={dontShow} onCheckedChange={setDontShow} />
        Don&apos;t show this again
      </label>
      <button
        type="button"
        className="btn btn-primary btn-sm"
        onClick={() => {
          track('recording_notification_acknowledged');
          if (dontShow)
            void load('preferences.json')
              .then(async (store) => {
                await store.set(REMINDER_KEY, false);
                await store.save();
              })
              .catch(() => {});
          toast.dismiss(id);
        }}
      >
        I&apos;ve Notified Participants
      </button>
    </div>
  );
}

async function showReminder(): Promise<void> {
  const store = await load('preferences.json').catch(() => null);
  const wanted = store ? await store.get(REMINDER_KEY).catch(() => undefined) : undefined;
  if (wanted === false) return;
  toast.custom((id) => <RecordingReminder id={id} />, { duration: 10_000 });
}

// What the record button and the tray reach: the engine check, the start with a default name,
// the meeting page, and a notice for every failed start.
export function RecordingBridge() {
  const holder = useRecordingState();
  const auth = useAuth();
  const navigate = useNavigate();
  const [engineOpen, setEngineOpen] = useState(false);
  const holderRef = useRef(holder);
  useEffect(() => {
    holderRef.current = holder;
  }, [holder]);

  const start = useCallback(async () => {
    const signedInOnline = auth.isAuthenticated && navigator.onLine;
    if (!signedInOnline) {
      const installed = await engineInstalled(window.localStorage, () => getParakeetModels());
      if (!installed) {
        setEngineOpen(true);
        track('recording_blocked_no_parakeet');
        return;
      }
    }
    const name = defaultMeetingName(new Date());
    const opened = once('recording-started', (event) => {
      const id = (event.payload as { meeting_id?: string } | null)?.meeting_id;
      if (id) void navigate(`/meeting-details?id=${encodeURIComponent(id)}`);
    });
    try {
      await holderRef.current.startRecording({ meetingName: name });
      track('start_recording');
      void showReminder();
    } catch (error) {
      void opened.then((unlisten) => unlisten());
      const message = error instanceof Error ? error.message : String(error);
      window.localStorage.setItem(
        LAST_ERROR_KEY,
        JSON.stringify({ message, at: new Date().toISOString() }),
      );
      const failure = startFailureNotice(message);
      track(failure.click);
      if (failure.kind === 'engine') {
        window.localStorage.removeItem(PARAKEET_CHECKED_KEY);
        setEngineOpen(true);
        return;
      }
      toast.error(failure.title, {
        description: failure.description,
        duration: failure.durationMs,
      });
    }
  }, [auth.isAuthenticated, navigate]);

  useEffect(() => {
    window.handleRecordingStart = () => void start();
    window.handleRecordingStop = () => {
      holderRef.current
        .stopRecording()
        .catch((error: unknown) => console.error('[RecordingBridge] stop failed:', error));
    };
    return () => {
      delete window.handleRecordingStart;
      delete window.handleRecordingStop;
    };
  }, [start]);

  // The tray's "start recording" leaves this key and loads the home route.
  useEffect(() => {
    if (window.sessionStorage.getItem(AUTO_START_KEY) !== 'true') return;
    window.sessionStorage.removeItem(AUTO_START_KEY);
    if (holderRef.current.isRecording) return;
    holderRef.current.startRecording({ meetingName: defaultMeetingName(new Date()) }).catch(() => {
      track('start_recording_error', { source: 'recording_bridge_auto' });
      toast.error('Could not start recording', {
        description: 'Something went wrong. Please try again.',
        duration: 6_000,
      });
    });
  }, []);

  return <EngineDialog open={engineOpen} onClose={() => setEngineOpen(false)} />;
}
