import { ParakeetModelManager } from '../../features/speech-models';
import { WhisperModelSettings } from '../../features/whisper-models';

// The transcription tab: the Parakeet models, then the Whisper models; the Whisper model picked
// there is saved as the transcription configuration.
export function TranscriptionTab() {
  return (
    <div className="settings-column">
      <ParakeetModelManager />
      <WhisperModelSettings />
    </div>
  );
}
