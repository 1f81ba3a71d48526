import { CleaningSettings } from '../../features/cleaning';
import { ParakeetModelManager } from '../../features/speech-models';
import { WhisperModelSettings } from '../../features/whisper-models';

// The transcription tab: the Parakeet models, the Whisper models (the one picked is saved as
// the transcription configuration), then transcript cleaning.
export function TranscriptionTab() {
  return (
    <div className="settings-column">
      <ParakeetModelManager />
      <WhisperModelSettings />
      <CleaningSettings />
    </div>
  );
}
