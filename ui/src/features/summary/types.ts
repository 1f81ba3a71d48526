// A meeting's summary as the native side and the backend report it.
export type SummaryStatus =
  | 'idle'
  | 'pending'
  | 'processing'
  | 'summarizing'
  | 'regenerating'
  | 'completed'
  | 'failed'
  | 'error';

export const RUNNING_STATES: ReadonlySet<string> = new Set([
  'processing',
  'summarizing',
  'regenerating',
]);

export interface SummaryResponse {
  status: SummaryStatus | string;
  meetingName?: string | null;
  meeting_id?: string;
  start?: string | null;
  end?: string | null;
  data?: Record<string, unknown> | null;
  error?: string | null;
  revision?: number;
  autoSummaryState?: string | null;
  template?: 'lecture' | 'meeting';
  lectureSummaryJson?: unknown;
}

export interface ProcessTranscriptRequest {
  text: string;
  model: string;
  modelName: string;
  meetingId: string;
  chunkSize?: number;
  overlap?: number;
  customPrompt?: string;
  templateId?: string;
  userNotesMarkdown?: string;
}

export interface ProcessTranscriptResponse {
  message: string;
  process_id: string;
  data?: { markdown?: string; meeting_name?: string | null; [key: string]: unknown };
}

export interface PreviousRevision {
  available: boolean;
  content?: unknown;
  revision?: number;
}

export interface UserNotes {
  exists: boolean;
  content_json: unknown;
  updated_at: string | null;
}

// One contract, three forms: native commands, the backend's REST API, and the hybrid of both.
export interface SummaryService {
  get(meetingId: string): Promise<SummaryResponse | null>;
  save(args: { meetingId: string; summary: unknown }): Promise<unknown>;
  processTranscript(request: ProcessTranscriptRequest): Promise<ProcessTranscriptResponse>;
  savePreRegenerationSnapshot(
    meetingId: string,
    markdown?: string,
    summaryJson?: unknown,
  ): Promise<void>;
  getPreviousRevision(meetingId: string): Promise<PreviousRevision>;
  getUserNotes(meetingId: string): Promise<UserNotes>;
  saveUserNotes(meetingId: string, contentJson: unknown): Promise<{ updated_at: string }>;
}
