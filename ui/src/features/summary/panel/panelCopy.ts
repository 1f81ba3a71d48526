import { isMarkdownSummary, type AiSummary } from '../generation/generation';

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

// The body the copy button copies: the editor's markdown, else the summary's markdown, else
// the legacy sections as "## title" and "- block" lines.
export function summaryCopyBody(editorMarkdown: string | null, summary: AiSummary | null): string {
  if (editorMarkdown && editorMarkdown.trim()) return editorMarkdown;
  if (!summary) return '';
  if (isMarkdownSummary(summary)) return summary.markdown;
  const sections: string[] = [];
  for (const [key, section] of Object.entries(summary)) {
    if (key === 'MeetingName' || key === '_section_order' || !isObject(section)) continue;
    const blocks = Array.isArray(section['blocks']) ? (section['blocks'] as unknown[]) : [];
    const title = typeof section['title'] === 'string' ? section['title'] : key;
    const lines = blocks
      .filter(isObject)
      .map((block) => `- ${typeof block['content'] === 'string' ? block['content'] : ''}`);
    sections.push([`## ${title}`, '', ...lines].join('\n'));
  }
  return sections.join('\n\n');
}

export function copyDate(value: Date): string {
  return value.toLocaleString('en-US', {
    month: 'long',
    day: 'numeric',
    year: 'numeric',
    hour: '2-digit',
    minute: '2-digit',
  });
}

// The clipboard text: a header naming the meeting, then the body.
export function summaryClipboardText(
  meeting: { id: string; title: string; created_at: string },
  body: string,
  now: Date,
): string {
  return [
    `# Meeting Summary: ${meeting.title}`,
    '',
    `**Meeting ID:** ${meeting.id}`,
    `**Date:** ${copyDate(new Date(meeting.created_at))}`,
    `**Copied on:** ${copyDate(now)}`,
    '',
    '---',
    '',
    body,
  ].join('\n');
}

// The whole seconds left of an undo window, rounded up.
export function secondsLeft(deadline: number, now: number): number {
  return Math.max(0, Math.ceil((deadline - now) / 1000));
}

export const RUNNING_STEPS = [
  'summary.stepAnalyzing',
  'summary.stepKeyPoints',
  'summary.stepContext',
  'summary.stepOrganizing',
  'summary.stepTemplate',
  'summary.stepPreparing',
] as const;
export const RUNNING_STEP_MS = 5_500;

// The running card's line after `elapsed` ms: a step index, or null once the sixth is over
// (a spinner stays).
export function runningStep(elapsedMs: number): number | null {
  const step = Math.floor(elapsedMs / RUNNING_STEP_MS);
  return step < RUNNING_STEPS.length ? step : null;
}

export const MEETING_CONTEXT_PREFIX = 'meeting_context_';
