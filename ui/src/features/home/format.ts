// The home page's formatters and feed cleaners, as pure functions.

// 0.5 -> "30m", 1.0 -> "1.0h".
export function formatRecordingHours(hours: number | null | undefined): string {
  const value = Number(hours) || 0;
  if (value < 1) return `${Math.round(value * 60)}m`;
  return `${value.toFixed(1)}h`;
}

// Seconds are rounded first, so 59.6 reads "60s"; 3900 reads "1h 5m".
export function formatDuration(seconds: number): string {
  if (seconds < 60) return `${Math.round(seconds)}s`;
  const minutes = Math.floor(seconds / 60);
  const hours = Math.floor(minutes / 60);
  const rest = minutes % 60;
  if (hours === 0) return `${minutes}m`;
  if (rest === 0) return `${hours}h`;
  return `${hours}h ${rest}m`;
}

// The release's tag without its "release-" or "app-" prefix.
export function releaseTag(tag: string): string {
  return tag.replace(/^(release-|app-)/, '');
}

// The release's name without its release-candidate suffix.
export function releaseName(name: string): string {
  return name.replace(/-rc\.\d+/, '');
}

function droppedNoteLine(line: string): boolean {
  const trimmed = line.trim();
  const lower = trimmed.toLowerCase();
  return (
    trimmed.startsWith('|') ||
    lower.startsWith('## download') ||
    /^-{3,}$/.test(trimmed) ||
    /^\*{3,}$/.test(trimmed) ||
    lower.includes('promoted from rc') ||
    lower.includes('auto-updater manifest') ||
    lower.startsWith('see the assets') ||
    (lower.startsWith('download ') && lower.includes('install')) ||
    /^>\s*see the assets/.test(lower)
  );
}

// Release notes without the download tables, rules and installer hints.
export function cleanReleaseNotes(body: string | null | undefined): string {
  const kept = (body ?? '').split(/\r?\n/).filter((line) => !droppedNoteLine(line));
  return kept
    .join('\n')
    .replace(/^\n+/, '')
    .replace(/\n{3,}/g, '\n\n')
    .replace(/\s+$/, '');
}

export const COLLAPSE_LINES = 12;

export function notesNeedCollapse(notes: string): boolean {
  return notes.split('\n').length > COLLAPSE_LINES;
}

const INTERNAL_HEADING =
  /^#{1,4}\s+(internal|implementation|technical|root cause|fix approach|fix strategy|developer|engineering)/i;
const SOURCE_EXTENSIONS = 'cpp|cc|h|hpp|ts|tsx|js|jsx|mjs|css|py|cmake|json|sql|sh';
const FILE_REFERENCE = new RegExp(`[\\w.-]+\\.(${SOURCE_EXTENSIONS}):\\d`);
const SOURCE_PATH =
  /(^|[\s`(/])src\/|ui\/src\/(components|hooks|pages)\/|\bsrc\/(components|hooks|pages)\//;
const INTERNAL_BOLD =
  /^\*\*(root cause|fix (approach|strategy|plan)|related files|implementation|technical)/;

// An issue body without the parts written for developers.
export function cleanIssueBody(body: string | null | undefined): string {
  let text = (body ?? '').replace(/<details[\s\S]*?<\/details\s*>/gi, '');
  const open = text.search(/<details/i);
  if (open >= 0) text = text.slice(0, open);
  let lines = text.split(/\r?\n/);
  const rule = lines.findIndex((line, index) => index > 0 && /^---\s*$/.test(line));
  if (rule > 0) lines = lines.slice(0, rule);
  const heading = lines.findIndex((line, index) => index > 0 && INTERNAL_HEADING.test(line.trim()));
  if (heading > 0) lines = lines.slice(0, heading);
  lines = lines.filter((line) => {
    const lower = line.trim().toLowerCase();
    return !(SOURCE_PATH.test(lower) || FILE_REFERENCE.test(lower) || INTERNAL_BOLD.test(lower));
  });
  return lines.join('\n').trim();
}

export type MilestoneStatus = 'completed' | 'in_progress' | 'planned';

export function milestoneStatus(milestone: {
  state?: string;
  closed_issues?: number;
}): MilestoneStatus {
  if (milestone.state === 'closed') return 'completed';
  if ((milestone.closed_issues ?? 0) > 0) return 'in_progress';
  return 'planned';
}

// The open milestones, those in progress first; otherwise in the list's order.
export function upcomingMilestones<T extends { state?: string; closed_issues?: number }>(
  list: readonly T[],
): T[] {
  const open = list.filter((milestone) => milestone.state !== 'closed');
  return [
    ...open.filter((milestone) => milestoneStatus(milestone) === 'in_progress'),
    ...open.filter((milestone) => milestoneStatus(milestone) === 'planned'),
  ];
}

export interface SearchHit {
  id: string;
  title: string;
  matchContext?: string;
}

// Transcript hits first, one per meeting in their order, then the meetings whose title holds
// the text and are not listed yet. A blank text gives no list.
export function mergeSearchResults(
  query: string,
  hits: ReadonlyArray<{ id: string; title: string; matchContext?: string }>,
  meetings: ReadonlyArray<{ id: string; title: string }>,
): SearchHit[] {
  if (query.trim() === '') return [];
  const out: SearchHit[] = [];
  const seen = new Set<string>();
  for (const hit of hits) {
    if (seen.has(hit.id)) continue;
    seen.add(hit.id);
    out.push({
      id: hit.id,
      title: hit.title,
      ...(hit.matchContext ? { matchContext: hit.matchContext } : {}),
    });
  }
  const needle = query.toLowerCase();
  for (const meeting of meetings) {
    if (seen.has(meeting.id) || !meeting.title.toLowerCase().includes(needle)) continue;
    seen.add(meeting.id);
    out.push({ id: meeting.id, title: meeting.title });
  }
  return out;
}

// A folder's count chip: its meeting count when the folder list gave one, else the number of
// its meetings loaded so far.
export function folderMeetingCount(
  folder: { meetingCount?: number },
  loaded: ReadonlyArray<unknown> | undefined,
): number {
  return folder.meetingCount ?? loaded?.length ?? 0;
}

// The name a new folder is created with, or null for a blank one.
export function folderNameOrNull(name: string): string | null {
  const trimmed = name.trim();
  return trimmed === '' ? null : trimmed;
}

const STATUS_KEYS: Record<string, string> = {
  recording: 'dashboard.status.recording',
  paused: 'dashboard.status.paused',
  processing: 'dashboard.status.processing',
  generating_summary: 'dashboard.status.generating',
  ready: 'dashboard.status.ready',
  error: 'dashboard.status.error',
};

export function statusBadgeKey(status: string | null | undefined): string | null {
  return status ? (STATUS_KEYS[status] ?? null) : null;
}
