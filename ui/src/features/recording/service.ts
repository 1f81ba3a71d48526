import type { LocalEngine } from './start/route';

export const STOP_TIMEOUT_MS = 30_000;
export const STATE_TIMEOUT_MS = 5_000;

// Races `call` against a timer; the timer's rejection names the command. The native call
// itself goes on.
export function withTimeout<T>(command: string, ms: number, call: Promise<T>): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${command} timed out after ${ms}ms`)), ms);
    call.then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      (error: unknown) => {
        clearTimeout(timer);
        reject(error instanceof Error ? error : new Error(String(error)));
      },
    );
  });
}

// Like withTimeout, but the timer starts again at every touch(): the call fails only after
// `ms` without a sign of progress. The native call itself goes on.
export function withIdleTimeout<T>(
  command: string,
  ms: number,
  call: Promise<T>,
): { promise: Promise<T>; touch: () => void } {
  let timer: ReturnType<typeof setTimeout> | undefined;
  let settled = false;
  let fail: (error: Error) => void = () => {};
  const touch = () => {
    if (settled) return;
    clearTimeout(timer);
    timer = setTimeout(
      () => fail(new Error(`${command} timed out after ${ms}ms without progress`)),
      ms,
    );
  };
  const promise = new Promise<T>((resolve, reject) => {
    fail = (error) => {
      settled = true;
      reject(error);
    };
    call.then(
      (value) => {
        settled = true;
        clearTimeout(timer);
        resolve(value);
      },
      (error: unknown) => {
        settled = true;
        clearTimeout(timer);
        reject(error instanceof Error ? error : new Error(String(error)));
      },
    );
  });
  touch();
  return { promise, touch };
}

export interface StartArgs {
  micDeviceName: string | null;
  systemDeviceName: string | null;
  meetingName: string;
  isPrivate: boolean;
  folderId: string | null;
}

export interface StartResult {
  meeting_id: string;
  meeting_title?: string;
  [key: string]: unknown;
}

export interface ExtendedState {
  is_recording: boolean;
  is_paused?: boolean;
  meeting_id?: string | null;
  meeting_title?: string | null;
  recording_duration?: number | null;
  active_duration?: number | null;
  [key: string]: unknown;
}

export interface RecordingStateInfo {
  is_recording: boolean;
  is_paused?: boolean;
  meeting_id?: string | null;
  [key: string]: unknown;
}

export interface TranscriptionStatus {
  is_processing?: boolean;
  chunks_in_queue?: number;
  last_activity_ms?: number;
  [key: string]: unknown;
}

export interface StoredSegment {
  id: string;
  text: string;
  timestamp: string;
  speaker_id: string | null;
  confidence: number | null;
  audio_start_time: number | null;
  audio_end_time: number | null;
  sequence_id: number;
  cleaned_text: string | null;
}

export interface HistorySegment {
  id?: string;
  text?: string;
  display_time?: string | null;
  timestamp?: string | null;
  speaker_id?: string | null;
  confidence?: number | null;
  audio_start_time?: number | null;
  audio_end_time?: number | null;
  [key: string]: unknown;
}

export interface PausedState {
  meeting_id: string;
  paused_at: number;
}

export interface AutoPauseSettingsRecord {
  enabled?: boolean;
  timeout_minutes?: number;
  paused_timeout_minutes?: number;
  use_app_heuristic?: boolean;
}

export interface CleaningItem {
  index: number;
  text: string;
}

export interface CleaningAnswer {
  index: number;
  cleaned_text: string;
}

// The recording commands, by the names the native side serves them under.
export interface RecordingService {
  start(args: StartArgs): Promise<StartResult>;
  // `timeoutMs` null: no time limit of its own.
  stop(timeoutMs?: number | null): Promise<void>;
  pause(): Promise<void>;
  resume(): Promise<void>;
  isRecording(): Promise<boolean>;
  getStateExtended(): Promise<ExtendedState>;
  getState(timeoutMs?: number): Promise<RecordingStateInfo>;
  getTranscriptHistory(): Promise<HistorySegment[]>;
  getTranscriptionStatus(): Promise<TranscriptionStatus>;
  saveTranscript(
    meetingId: string,
    transcripts: StoredSegment[],
    skipSummary: boolean,
    finalize: boolean,
  ): Promise<void>;
  setPausedState(state: PausedState | null): Promise<void>;
  getPausedState(): Promise<PausedState | null>;
  getAutoPauseSettings(): Promise<AutoPauseSettingsRecord>;
  setCloudTranscriptionFlag(active: boolean): Promise<void>;
  setLocalRecording(active: boolean): Promise<void>;
  startCloudStreaming(config: Record<string, unknown>): Promise<void>;
  stopCloudStreaming(): Promise<void>;
  setMeetingTranscriptionMode(meetingId: string, mode: 'local' | 'cloud'): Promise<void>;
  finalizeOrphanedMeeting(meetingId: string): Promise<void>;
  // The file's bytes; rejects when the path lies outside the recordings folder.
  readFile(filePath: string): Promise<Uint8Array>;
  getSecondsSinceLastSpeech(): Promise<number | null>;
  cleanBatch(
    meetingId: string,
    segments: CleaningItem[],
    dictionary: string[],
    priorContext: string,
    language: string,
  ): Promise<CleaningAnswer[]>;
  updateCleanedText(meetingId: string, sequenceId: number, cleanedText: string): Promise<void>;
  repairBlockers(dryRun: boolean): Promise<unknown>;
  forceResetState(): Promise<void>;
  // The commands that make the local engine's model ready before a start.
  localEngine(kind: LocalEngine): LocalEngineCommands;
}

export interface LocalEngineCommands {
  init?: () => Promise<unknown>;
  isModelLoaded: () => Promise<unknown>;
  load: () => Promise<unknown>;
}

export function asList<T>(value: unknown): T[] {
  return Array.isArray(value) ? (value as T[]) : [];
}
