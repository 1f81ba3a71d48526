// The interface's meeting and folder records, read from the native side's and the backend's
// snake_case records.

export interface MeetingListItem {
  id: string;
  title: string;
  createdAt: string;
  durationSeconds: number | null;
  status: string | null;
  autoSummaryState: string | null;
  transcriptCount: number;
  isPrivate: boolean;
  transcriptionMode: string | null;
}

export interface TranscriptSegment {
  id: string;
  text: string;
  timestamp: string;
  audioStartTime?: number;
  audioEndTime?: number;
  duration?: number;
  speakerId?: string;
  cleanedText?: string;
  sequenceId?: number;
}

export type SpeakerNames = Record<string, string>;

export interface MeetingDetail {
  id: string;
  title: string;
  createdAt: string;
  updatedAt: string;
  transcripts: TranscriptSegment[];
  tags: string | null;
  titleUserSet: boolean;
  templateId: string | null;
  isPrivate: boolean;
  transcriptionMode: string | null;
  speakerNames: SpeakerNames | null;
  // The recording's length, else the end of the last segment; null with neither.
  durationSeconds: number | null;
}

export interface SearchHit {
  id: string;
  title: string;
  matchContext: string;
  timestamp: string;
}

export interface Folder {
  id: string;
  name: string;
  tag: string;
  position: number;
  color: string | null;
  createdAt?: string;
  updatedAt?: string;
  meetingCount?: number;
}

type Raw = Record<string, unknown>;
const text = (value: unknown, fallback = ''): string =>
  typeof value === 'string' ? value : fallback;
const textOrNull = (value: unknown): string | null => (typeof value === 'string' ? value : null);
const numberOrNull = (value: unknown): number | null => (typeof value === 'number' ? value : null);
const optionalNumber = (value: unknown): number | undefined =>
  typeof value === 'number' ? value : undefined;
const optionalText = (value: unknown): string | undefined =>
  typeof value === 'string' ? value : undefined;

// Names as stored or sent: an object or its JSON text; only trimmed, non-blank names remain.
export function normalizeSpeakerNames(value: unknown): SpeakerNames | null {
  let parsed = value;
  if (typeof parsed === 'string') {
    const trimmed = parsed.trim();
    if (!trimmed) return null;
    try {
      parsed = JSON.parse(trimmed);
    } catch {
      return null;
    }
  }
  if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) return null;
  const names: SpeakerNames = {};
  for (const [label, name] of Object.entries(parsed as Raw)) {
    if (typeof name === 'string' && name.trim()) names[label] = name.trim();
  }
  return Object.keys(names).length ? names : null;
}

export function toMeetingListItem(raw: Raw): MeetingListItem {
  return {
    id: text(raw.id),
    title: text(raw.title),
    createdAt: text(raw.created_at),
    durationSeconds: numberOrNull(raw.duration_seconds),
    status: textOrNull(raw.status),
    autoSummaryState: textOrNull(raw.auto_summary_state),
    transcriptCount: typeof raw.transcript_count === 'number' ? raw.transcript_count : 0,
    isPrivate: typeof raw.is_private === 'boolean' ? raw.is_private : true,
    transcriptionMode: textOrNull(raw.transcription_mode),
  };
}

export function toSegment(raw: Raw): TranscriptSegment {
  return {
    id: text(raw.id),
    text: text(raw.text),
    timestamp: text(raw.timestamp),
    audioStartTime: optionalNumber(raw.audio_start_time),
    audioEndTime: optionalNumber(raw.audio_end_time),
    duration: optionalNumber(raw.duration),
    speakerId: optionalText(raw.speaker_id),
    cleanedText: optionalText(raw.cleaned_text),
    sequenceId: optionalNumber(raw.sequence_id),
  };
}

export function toMeetingDetail(raw: Raw): MeetingDetail {
  return {
    id: text(raw.id),
    title: text(raw.title),
    createdAt: text(raw.created_at),
    updatedAt: text(raw.updated_at),
    transcripts: Array.isArray(raw.transcripts)
      ? raw.transcripts.map((t) => toSegment(t as Raw))
      : [],
    tags: textOrNull(raw.tags),
    titleUserSet: raw.title_user_set === true,
    templateId: textOrNull(raw.template_id),
    isPrivate: typeof raw.is_private === 'boolean' ? raw.is_private : true,
    transcriptionMode: textOrNull(raw.transcription_mode),
    speakerNames: normalizeSpeakerNames(raw.speaker_names),
    durationSeconds: numberOrNull(raw.duration_seconds),
  };
}

export function toSearchHit(raw: Raw): SearchHit {
  return {
    id: text(raw.id),
    title: text(raw.title),
    matchContext: text(raw.matchContext, text(raw.match_context)),
    timestamp: text(raw.timestamp),
  };
}

// A native folder-list row (camelCase), a native created folder or a backend folder.
export function toFolder(raw: Raw): Folder {
  const folder: Folder = {
    id: text(raw.id),
    name: text(raw.name),
    tag: text(raw.tag),
    position: typeof raw.position === 'number' ? raw.position : 0,
    color: textOrNull(raw.color),
    createdAt: optionalText(raw.createdAt ?? raw.created_at),
    updatedAt: optionalText(raw.updatedAt ?? raw.updated_at),
  };
  const count = raw.meetingCount ?? raw.meeting_count;
  if (typeof count === 'number') folder.meetingCount = count;
  return folder;
}

export const newestFirst = (a: MeetingListItem, b: MeetingListItem) =>
  a.createdAt < b.createdAt ? 1 : a.createdAt > b.createdAt ? -1 : 0;
