import type { SummaryResponse, SummaryService } from '../types';

export const AUTO_GENERATION_MAX_AGE_MS = 300_000;
export const DEFAULT_CHUNK_SIZE = 40_000;
export const DEFAULT_OVERLAP = 1_000;

// The summary the meeting page holds: the markdown shape, or the legacy sections keyed by
// section id (with optional "MeetingName" and "_section_order").
export interface MarkdownSummary {
  markdown: string;
  generated_at?: string;
  summary_json?: unknown;
}
export interface LegacyBlock {
  content: string;
  color: string;
  [key: string]: unknown;
}
export interface LegacySection {
  title: string;
  blocks: LegacyBlock[];
}
export type AiSummary = MarkdownSummary | Record<string, unknown>;

export function isMarkdownSummary(
  summary: AiSummary | null | undefined,
): summary is MarkdownSummary {
  return !!summary && typeof (summary as MarkdownSummary).markdown === 'string';
}

export function generatedAtOf(summary: AiSummary | null | undefined): string {
  const value = (summary as { generated_at?: unknown } | null | undefined)?.generated_at;
  return typeof value === 'string' ? value : '';
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

// One transcript segment as the generation reads it.
export interface SegmentText {
  text: string;
  speakerId?: string | null;
}

// The transcript handed to the summary: "label: text" lines when any segment has a speaker,
// else the plain texts joined by `plainJoin`.
export function transcriptTextFor(
  segments: readonly SegmentText[],
  speakerName: (label: string) => string,
  plainJoin = '\n',
): string {
  if (segments.some((segment) => segment.speakerId)) {
    return segments
      .map((segment) =>
        segment.speakerId ? `${speakerName(segment.speakerId)}: ${segment.text}` : segment.text,
      )
      .join('\n');
  }
  return segments.map((segment) => segment.text).join(plainJoin);
}

// The legacy sections of a result, in "_section_order" order (else key order); entries
// without a title and blocks are skipped, blocks get colour "default" and trimmed content.
export function legacySections(data: Record<string, unknown>): Record<string, unknown> {
  const order = Array.isArray(data['_section_order'])
    ? (data['_section_order'] as unknown[]).filter((key): key is string => typeof key === 'string')
    : Object.keys(data);
  const sections: Record<string, unknown> = {};
  for (const key of order) {
    if (key === 'MeetingName' || key === '_section_order') continue;
    const entry = data[key];
    if (!isObject(entry) || (entry['title'] === undefined && entry['blocks'] === undefined))
      continue;
    const blocks = Array.isArray(entry['blocks']) ? (entry['blocks'] as unknown[]) : [];
    sections[key] = {
      title: typeof entry['title'] === 'string' && entry['title'] ? entry['title'] : key,
      blocks: blocks.filter(isObject).map((block) => ({
        ...block,
        color: 'default',
        content: typeof block['content'] === 'string' ? block['content'].trim() : '',
      })),
    };
  }
  return sections;
}

// True when every legacy section other than MeetingName is without blocks.
export function legacyIsEmpty(data: Record<string, unknown>): boolean {
  return Object.entries(data).every(([key, entry]) => {
    if (key === 'MeetingName' || key === '_section_order') return true;
    if (!isObject(entry)) return true;
    return !Array.isArray(entry['blocks']) || entry['blocks'].length === 0;
  });
}

export function meetingNameOf(answer: SummaryResponse): string | null {
  const data = isObject(answer.data) ? answer.data : {};
  for (const candidate of [data['meeting_name'], data['MeetingName'], answer.meetingName]) {
    if (typeof candidate === 'string' && candidate) return candidate;
  }
  return null;
}

export interface StoredSummary {
  summary: AiSummary | null;
  lecture: unknown;
  // The stored answer says the automatic generation is still to run.
  autoRequested: boolean;
}

// Reads a meeting's stored summary for the page; any failure reads as none. After
// "summary-generation-complete" a meeting whose automatic summary is still "requested" stays
// empty, so the automatic generation runs.
export async function loadStoredSummary(
  service: Pick<SummaryService, 'get'>,
  meetingId: string,
  afterCompletion = false,
): Promise<StoredSummary> {
  const none: StoredSummary = { summary: null, lecture: null, autoRequested: false };
  let answer: SummaryResponse | null;
  try {
    answer = await service.get(meetingId);
  } catch (error) {
    console.warn(`Failed to load the summary of ${meetingId}:`, error);
    return none;
  }
  if (!answer) return none;
  const lecture =
    answer.template === 'lecture' && answer.lectureSummaryJson ? answer.lectureSummaryJson : null;
  if (afterCompletion && answer.autoSummaryState === 'requested') {
    return { summary: null, lecture, autoRequested: true };
  }
  if (answer.status === 'error' || answer.error) return { ...none, lecture };
  let data: unknown = answer.data;
  if (answer.status === 'idle' && !data) return { ...none, lecture };
  if (typeof data === 'string') {
    try {
      data = JSON.parse(data);
    } catch {
      data = {};
    }
  }
  if (!isObject(data)) return { ...none, lecture };
  if (data['summary_json'] !== undefined || data['markdown'] !== undefined) {
    return { summary: data, lecture, autoRequested: false };
  }
  const sections = legacySections(data);
  return {
    summary: Object.keys(sections).length > 0 ? sections : null,
    lecture,
    autoRequested: false,
  };
}

// Whether a fresh meeting qualifies to be examined for automatic generation.
export function qualifiesForAutoGeneration(args: {
  hasSummary: boolean;
  hasSegments: boolean;
  isRecording: boolean;
  alreadyExamined: boolean;
  createdAt: string;
  now: number;
}): 'check' | 'too-old' | 'no' {
  if (args.hasSummary || !args.hasSegments || args.isRecording || args.alreadyExamined) return 'no';
  const created = Date.parse(args.createdAt);
  if (Number.isNaN(created) || args.now - created >= AUTO_GENERATION_MAX_AGE_MS) return 'too-old';
  return 'check';
}
