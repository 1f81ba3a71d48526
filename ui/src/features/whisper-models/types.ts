// The Whisper catalogue rows as `whisper_get_available_models` answers them.
export type ModelStatus =
  | 'Available'
  | 'Missing'
  | { Downloading: { progress: number } }
  | { Error: string }
  | { Corrupted: { file_size: number; expected_min_size: number } };

export interface ModelInfo {
  name: string;
  path: string;
  size_mb: number;
  accuracy: string;
  speed: string;
  status: ModelStatus;
  description: string;
}

export const DOWNLOAD_PROGRESS = 'model-download-progress';
export const DOWNLOAD_COMPLETE = 'model-download-complete';
export const DOWNLOAD_ERROR = 'model-download-error';

export interface DownloadProgressPayload {
  modelName: string;
  progress: number;
}
export interface DownloadErrorPayload {
  modelName: string;
  error: string;
}
