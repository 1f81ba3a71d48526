export { isRecording } from './api';
export { AutoPauseBanner } from './AutoPauseBanner';
export { MeetingDetectionBridge } from './MeetingDetectionBridge';
export { RecordingBridge } from './RecordingBridge';
export { RecordingStateProvider, useRecordingState } from './RecordingStateProvider';
export { TranscriptionErrorListener } from './TranscriptionErrorListener';
export { RecordingTab } from './RecordingTab';
