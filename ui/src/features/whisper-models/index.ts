export { WhisperModelManager } from './WhisperModelManager';
export { nativeWhisperModels, type WhisperModelService } from './api';
