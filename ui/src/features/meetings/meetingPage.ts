// The meeting page's pure rules: header facts, the summary handed to the panel, the automatic
// summary's decision, speaker labels and the notepad's copy text.

import type { SpeakerNames, TranscriptSegment } from '../library';

type Raw = Record<string, unknown>;
const isObject = (value: unknown): value is Raw =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

// Ids the page shows no meeting for.
export const HOME_MEETING_ID = 'intro-call';
export const AUTO_SUMMARY_MAX_AGE_MS = 300_000;

export function isPageMeetingId(id: string | null): id is string {
  return !!id && id !== HOME_MEETING_ID;
}

// "0s", "2h 5m", "2h", "5m 30s", "12m", "45s".
export function formatMeetingDuration(seconds: number): string {
  const whole = Number.isFinite(seconds) ? Math.floor(seconds) : 0;
  if (whole <= 0) return '0s';
  const hours = Math.floor(whole / 3600);
  const minutes = Math.floor((whole % 3600) / 60);
  const secs = whole % 60;
  if (hours > 0) return minutes > 0 ? `${hours}h ${minutes}m` : `${hours}h`;
  if (minutes > 0) return minutes < 10 && secs > 0 ? `${minutes}m ${secs}s` : `${minutes}m`;
  return `${secs}s`;
}

// The largest end time of the segments.
export function transcriptLength(segments: ReadonlyArray<{ audioEndTime?: number }>): number {
  return segments.reduce((max, s) => Math.max(max, s.audioEndTime ?? 0), 0);
}

// The header's length: the running timer while recording here, else the recording's stored
// length; the segments' end stands in for a meeting stored without one, or one whose segments
// arrived after it was read.
export function meetingLength(args: {
  recordingHere: boolean;
  timerSeconds: number;
  storedSeconds: number | null | undefined;
  segments: ReadonlyArray<{ audioEndTime?: number }>;
}): number {
  if (args.recordingHere) return args.timerSeconds;
  return Math.max(args.storedSeconds ?? 0, transcriptLength(args.segments));
}

// The default title a recording starts with ("Meeting 2026-12-16 …").
export const isDefaultRecordingTitle = (title: string) => /^Meeting \d{4}-\d{2}-\d{2}/u.test(title);

export type RouteBadge = 'cloud' | 'local' | null;

export function routeBadge(args: {
  recordingHere: boolean;
  liveRoute: string | null;
  storedMode: string | null;
}): RouteBadge {
  if (args.recordingHere) {
    if (args.liveRoute === 'cloud') return 'cloud';
    if (args.liveRoute === 'local') return 'local';
    return null;
  }
  return args.storedMode === 'cloud' ? 'cloud' : 'local';
}

// Statuses the header shows a pill for.
export const STATUS_PILLS = [
  'recording',
  'paused',
  'processing',
  'generating_summary',
  'ready',
  'error',
] as const;

export interface PanelSummary {
  // What the panel shows as the finished summary, or null for none.
  summary: Raw | null;
  lecture: unknown;
}

interface SummaryAnswer {
  status?: string;
  error?: string | null;
  data?: unknown;
  template?: string;
  lectureSummaryJson?: unknown;
  autoSummaryState?: string | null;
}

// The older stored format: named sections with blocks, in `_section_order` when given.
function legacySections(data: Raw): Raw {
  const order = Array.isArray(data._section_order)
    ? data._section_order.filter((k): k is string => typeof k === 'string')
    : Object.keys(data);
  const sections: Raw = {};
  for (const key of order) {
    if (key === 'MeetingName' || key === '_section_order') continue;
    const section = data[key];
    if (!isObject(section) || typeof section.title !== 'string' || !Array.isArray(section.blocks))
      continue;
    sections[key] = {
      title: section.title,
      blocks: section.blocks.map((block: unknown) => {
        const b = isObject(block) ? block : {};
        return {
          ...b,
          color: 'default',
          content: typeof b.content === 'string' ? b.content.trim() : '',
        };
      }),
    };
  }
  return sections;
}

// The summary answer as the panel takes it. `afterGeneration`: reloaded on the poller's
// completion, where a meeting still "requested" is left to the automatic run.
export function summaryForPanel(
  answer: SummaryAnswer | null,
  afterGeneration = false,
): PanelSummary {
  const lecture =
    answer?.template === 'lecture' && answer.lectureSummaryJson ? answer.lectureSummaryJson : null;
  if (!answer) return { summary: null, lecture: null };
  if (afterGeneration && answer.autoSummaryState === 'requested') return { summary: null, lecture };
  if (answer.status === 'error' || answer.error) return { summary: null, lecture };
  let data: unknown = answer.data;
  if (answer.status === 'idle' && (data === null || data === undefined))
    return { summary: null, lecture };
  if (typeof data === 'string') {
    try {
      data = JSON.parse(data);
    } catch {
      data = {};
    }
  }
  if (!isObject(data)) return { summary: null, lecture };
  if ('summary_json' in data || 'markdown' in data) return { summary: data, lecture };
  return { summary: legacySections(data), lecture };
}

// Whether the page should start a summary by itself for a freshly recorded meeting.
export function autoSummaryDue(args: {
  hasSummary: boolean;
  loading: boolean;
  segmentCount: number;
  recordingHere: boolean;
  createdAt: string;
  now: number;
}): boolean {
  if (args.hasSummary || args.loading || args.segmentCount === 0 || args.recordingHere)
    return false;
  const created = Date.parse(args.createdAt);
  return Number.isFinite(created) && args.now - created < AUTO_SUMMARY_MAX_AGE_MS;
}

export type SpeakerLabel =
  | { key: 'transcript.speakerYou' }
  | { key: 'transcript.speakerSystemAudio' }
  | { key: 'transcript.speakerGeneric'; id: string };

// The default label of a speaker without a name.
export function defaultSpeakerLabel(label: string): SpeakerLabel {
  const trimmed = label.trim();
  if (trimmed === 'SPEAKER_00') return { key: 'transcript.speakerYou' };
  if (trimmed === 'SYSTEM_AUDIO') return { key: 'transcript.speakerSystemAudio' };
  if (/^[A-Za-z]$/u.test(trimmed))
    return { key: 'transcript.speakerGeneric', id: trimmed.toUpperCase() };
  const digits = /(\d+)$/u.exec(trimmed);
  if (digits) return { key: 'transcript.speakerGeneric', id: String(Number(digits[1])) };
  return { key: 'transcript.speakerGeneric', id: trimmed };
}

export function speakerDisplayName(
  label: string,
  names: SpeakerNames | null,
  t: (key: string, options?: Record<string, string>) => string,
): string {
  const name = names?.[label.trim()];
  if (typeof name === 'string' && name.trim()) return name.trim();
  const fallback = defaultSpeakerLabel(label);
  return 'id' in fallback ? t(fallback.key, { id: fallback.id }) : t(fallback.key);
}

// What the notepad's copy button puts on the clipboard; null when there is nothing to copy.
export function notepadCopyText(title: string, createdAt: Date, markdown: string): string | null {
  if (!markdown.trim()) return null;
  const date = createdAt.toLocaleDateString('en-US', {
    year: 'numeric',
    month: 'long',
    day: 'numeric',
  });
  return `# My Notes: ${title}\n\n**Date:** ${date}\n\n---\n\n${markdown}`;
}

// Words of the raw texts, for the transcript copy event.
export const transcriptWordCount = (segments: ReadonlyArray<TranscriptSegment>) =>
  segments.reduce((n, s) => n + s.text.split(/\s+/u).filter(Boolean).length, 0);
