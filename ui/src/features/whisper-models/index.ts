export { WhisperModelManager } from './WhisperModelManager';
export { WhisperModelSettings } from './WhisperModelSettings';
export {
  nativeTranscriptConfig,
  nativeWhisperModels,
  type TranscriptConfigService,
  type WhisperModelService,
} from './api';
