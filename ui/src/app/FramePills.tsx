import { WifiOff } from 'lucide-react';
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useLocation, useNavigate, useSearchParams } from 'react-router';
import { Pill } from '../components';
import { useAuth } from '../session/auth/AuthContext';
import { formatDuration, useRecordingState } from '../session/recording/RecordingState';

// "Offline" at the bottom centre while the machine is offline.
export function OfflinePill() {
  const { t } = useTranslation();
  const { isOffline } = useAuth();
  if (!isOffline) return null;
  return (
    <div className="offline-pill" role="status" data-testid="offline-pill">
      <Pill tone="neutral">
        <WifiOff size={14} aria-hidden="true" />
        {t('common.offline')}
      </Pill>
    </div>
  );
}

export const PILL_FADE_IN_MS = 200;
export const PILL_FADE_OUT_MS = 100;

// While a recording runs and its meeting's page is not shown: "Recording" or "Paused" with the
// active duration; a click opens the meeting.
export function RecordingPill() {
  const { t } = useTranslation();
  const recording = useRecordingState();
  const { pathname } = useLocation();
  const [params] = useSearchParams();
  const navigate = useNavigate();
  const meetingId = recording.activeRecordingMeetingId;
  const onItsPage = pathname === '/meeting-details' && params.get('id') === meetingId;
  const wanted = recording.hasActiveRecording && !onItsPage;
  const [shown, setShown] = useState(false);

  useEffect(() => {
    const timer = setTimeout(() => setShown(wanted), wanted ? PILL_FADE_IN_MS : PILL_FADE_OUT_MS);
    return () => clearTimeout(timer);
  }, [wanted]);

  if (!shown) return null;
  const paused = recording.isPaused;
  return (
    <button
      type="button"
      className="recording-pill"
      data-paused={paused ? '' : undefined}
      data-testid="recording-pill"
      onClick={() =>
        meetingId && void navigate(`/meeting-details?id=${encodeURIComponent(meetingId)}`)
      }
    >
      <span className="recording-dot" aria-hidden="true" />
      <span>{paused ? t('recording.paused') : t('recording.recording')}</span>
      <span className="tabular">{formatDuration(recording.durationSeconds)}</span>
    </button>
  );
}
