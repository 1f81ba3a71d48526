export { getDefaultRecordingsFolder, isRecording, openRecordingsFolder } from './api';
export { AutoPauseBanner } from './auto-pause/AutoPauseBanner';
export { MeetingDetectionBridge } from './detection/MeetingDetectionBridge';
export { RecordingBridge } from './RecordingBridge';
export { RecordingStateProvider, useRecordingState } from './RecordingStateProvider';
export { TranscriptionErrorListener } from './TranscriptionErrorListener';
export { RecordingTab } from './RecordingTab';
