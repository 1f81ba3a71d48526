import { ParakeetModelManager } from '../../features/speech-models';
import { WhisperModelManager } from '../../features/whisper-models';

// The transcription tab: the Parakeet models, then the Whisper models. Saving the chosen model
// comes with the transcription settings commands.
export function TranscriptionTab() {
  return (
    <div className="settings-column">
      <ParakeetModelManager />
      <WhisperModelManager />
    </div>
  );
}
