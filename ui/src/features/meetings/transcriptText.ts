// The transcript view's pure helpers: the text a row shows, speaker colours, the time column,
// the confidence dot, the live reveal and the search for a cited passage.

export const SPEAKER_COLOURS = ['blue', 'emerald', 'violet', 'amber', 'rose', 'teal'] as const;
export type SpeakerColour = (typeof SPEAKER_COLOURS)[number];

const FILLERS = /\b(?:uh|um|er|ah|hmm|hm|eh|oh)\b[,\s]*/giu;

// Repeats collapsed (two or more short words, three or more longer ones), fillers removed.
export function cleanSegmentText(text: string): string {
  const words = text.split(/\s+/u).filter(Boolean);
  const kept: string[] = [];
  for (let i = 0; i < words.length;) {
    const word = words[i] as string;
    let end = i + 1;
    while (end < words.length && (words[end] as string).toLowerCase() === word.toLowerCase()) end++;
    const run = end - i;
    const collapse = word.length <= 2 ? run >= 2 : run >= 3;
    if (collapse) kept.push(word);
    else kept.push(...words.slice(i, end));
    i = end;
  }
  return kept.join(' ').replace(FILLERS, ' ').replace(/\s+/gu, ' ').trim();
}

// What a row shows: "[Silence]" for blank raw text, nothing (null) when only fillers remain.
export function displayText(
  segment: { text: string; cleanedText?: string },
  silence: string,
  revealed?: string,
): string | null {
  if (!segment.text.trim()) return silence;
  const source = revealed ?? segment.cleanedText ?? segment.text;
  const shown = cleanSegmentText(source);
  return shown ? shown : null;
}

export function speakerColour(label: string): SpeakerColour {
  const trimmed = label.trim();
  if (trimmed === 'SYSTEM_AUDIO') return SPEAKER_COLOURS[1];
  let value = 0;
  if (/^[A-Za-z]$/u.test(trimmed)) value = trimmed.toUpperCase().charCodeAt(0) - 64;
  else {
    const digits = /(\d+)$/u.exec(trimmed);
    if (digits) value = Number(digits[1]);
  }
  return SPEAKER_COLOURS[((value % 6) + 6) % 6] as SpeakerColour;
}

export function formatSegmentTime(segment: { audioStartTime?: number; timestamp: string }): string {
  if (typeof segment.audioStartTime !== 'number') return segment.timestamp;
  const total = Math.max(0, Math.floor(segment.audioStartTime));
  const pad = (n: number) => String(n).padStart(2, '0');
  return `[${pad(Math.floor(total / 60))}:${pad(total % 60)}]`;
}

export function confidenceLevel(confidence: number): { colour: string; key: string } {
  if (confidence >= 0.8) return { colour: 'green', key: 'confidence.high' };
  if (confidence >= 0.7) return { colour: 'yellow', key: 'confidence.good' };
  if (confidence >= 0.4) return { colour: 'orange', key: 'confidence.medium' };
  return { colour: 'red', key: 'confidence.low' };
}

export const REVEAL_TICK_MS = 15;
// Characters shown at the start of a reveal and added at every tick.
export const revealStart = (length: number) => Math.min(5, length);
export const revealStep = (length: number) =>
  Math.max(2, Math.ceil(length / (800 / REVEAL_TICK_MS)));

interface Findable {
  id: string;
  text: string;
  cleanedText?: string;
}

const textsOf = (row: Findable) =>
  [row.cleanedText, row.text].filter((t): t is string => !!t).map((t) => t.toLowerCase());

// The rows a cited passage points at, by the cited chunk's text when given, else by the text.
export function findCitedRows(rows: Findable[], find: string, sourceText?: string): string[] {
  if (sourceText) {
    const source = sourceText.toLowerCase();
    const hits: number[] = [];
    rows.forEach((row, index) => {
      if (row.id && textsOf(row).some((t) => t.length > 5 && source.includes(t))) hits.push(index);
    });
    if (hits.length) {
      const neighbours = [(hits[0] as number) - 1, (hits[hits.length - 1] as number) + 1];
      for (const index of neighbours) {
        const row = rows[index];
        if (!row) continue;
        const words = (row.cleanedText ?? row.text).toLowerCase().split(/\s+/u).filter(Boolean);
        if (words.length < 3) continue;
        const width = Math.min(5, words.length);
        for (let start = 0; start + width <= words.length; start++) {
          if (source.includes(words.slice(start, start + width).join(' '))) {
            hits.push(index);
            break;
          }
        }
      }
      return [...new Set(hits)].sort((a, b) => a - b).map((i) => (rows[i] as Findable).id);
    }
  }
  const needle = find.toLowerCase().trim();
  if (!needle) return [];
  const whole = rows.find((row) => textsOf(row).some((t) => t.includes(needle)));
  if (whole) return [whole.id];
  if (needle.length > 50) {
    const head = needle.slice(0, 50);
    const partial = rows.find((row) => textsOf(row).some((t) => t.includes(head)));
    if (partial) return [partial.id];
  }
  const words = needle.split(/\s+/u).filter((w) => w.length > 3);
  const needed = Math.min(3, words.length / 2);
  let best: Findable | null = null;
  let bestCount = 0;
  for (const row of rows) {
    const texts = textsOf(row);
    const count = words.filter((w) => texts.some((t) => t.includes(w))).length;
    if (count > bestCount) {
      best = row;
      bestCount = count;
    }
  }
  return best && bestCount > 0 && bestCount >= needed ? [best.id] : [];
}

// The text the copy button puts on the clipboard.
export function transcriptCopyText(
  meeting: { id: string; title: string; createdAt: Date },
  segments: Array<{ text: string; timestamp: string; audioStartTime?: number; speakerId?: string }>,
  speakerName: (label: string) => string,
  formatDate: (date: Date) => string = (d) => d.toLocaleDateString(),
): string {
  const lines = segments.map((s) => {
    const speaker = s.speakerId ? `${speakerName(s.speakerId)}: ` : '';
    return `${formatSegmentTime(s)} ${speaker}${s.text}`;
  });
  return `# Transcript of the Meeting: ${meeting.id} - ${meeting.title}\n\n## Date: ${formatDate(meeting.createdAt)}\n\n${lines.join('\n')}`;
}
