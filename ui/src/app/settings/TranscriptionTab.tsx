import { CleaningSettings } from '../../features/cleaning';
import { ParakeetModelManager } from '../../features/speech-models';
import { WhisperModelManager } from '../../features/whisper-models';

// The transcription tab: the Parakeet models, the Whisper models, then transcript cleaning. Saving the chosen model
// comes with the transcription settings commands.
export function TranscriptionTab() {
  return (
    <div className="settings-column">
      <ParakeetModelManager />
      <WhisperModelManager />
      <CleaningSettings />
    </div>
  );
}
