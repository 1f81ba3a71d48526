// What the native update commands answer and emit.
export interface CheckResult {
  available: boolean;
  version: string | null;
  current_version: string;
}

export interface UpdateProgress {
  event: 'Started' | 'Progress' | 'Finished';
  content_length: number | null;
  chunk_length: number | null;
  downloaded: number | null;
}

export interface RecordingState {
  is_recording: boolean;
  is_paused: boolean;
}
