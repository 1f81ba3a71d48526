import { Button } from '../../../components';
import { useRecordingState } from '../RecordingStateProvider';

// The countdown before an automatic pause, with its two choices.
export function AutoPauseBanner() {
  const holder = useRecordingState();
  if (!holder.showAutoPauseBanner) return null;
  return (
    <div className="auto-pause-banner" role="alert">
      <span>No activity detected — pausing in {holder.countdownSecondsRemaining} s</span>
      <Button size="sm" variant="primary" onClick={holder.handleAutoPauseKeepRecording}>
        Keep recording
      </Button>
      <Button size="sm" variant="ghost" onClick={holder.handleAutoPauseStopNow}>
        Stop now
      </Button>
    </div>
  );
}
