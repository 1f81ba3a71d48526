import { describe, expect, it } from 'vitest';
import { loadStoredSummary, qualifiesForAutoGeneration, transcriptTextFor } from './generation';
import type { SummaryResponse } from '../types';

describe('transcriptTextFor', () => {
  const name = (label: string) => (label === 'SPEAKER_00' ? 'You' : `Speaker ${label}`);
  it.each([
    [
      'labels every segment that has a speaker',
      [{ text: 'a', speakerId: 'SPEAKER_00' }, { text: 'b' }],
      '\n',
      'You: a\nb',
    ],
    ['joins plain texts with the given separator', [{ text: 'a' }, { text: 'b' }], ' ', 'a b'],
    ['joins plain texts by line by default', [{ text: 'a' }, { text: 'b' }], undefined, 'a\nb'],
  ])('%s', (_name, segments, join, expected) => {
    expect(transcriptTextFor(segments, name, join)).toBe(expected);
  });
});

describe('loadStoredSummary', () => {
  const read = (answer: SummaryResponse | null | Error, afterCompletion = false) =>
    loadStoredSummary(
      {
        get: async () => {
          if (answer instanceof Error) throw answer;
          return answer;
        },
      },
      'm1',
      afterCompletion,
    );

  it.each([
    ['a failed read', new Error('offline'), null],
    ['no answer', null, null],
    ['a failed job', { status: 'failed', error: 'boom', data: { markdown: 'x' } }, null],
    ['idle without data', { status: 'idle' }, null],
    ['idle with data', { status: 'idle', data: { markdown: '# A' } }, { markdown: '# A' }],
    ['data as JSON text', { status: 'completed', data: '{"markdown":"# B"}' }, { markdown: '# B' }],
    ['data as broken JSON text', { status: 'completed', data: '{oops' }, null],
    [
      'legacy sections, rebuilt in section order',
      {
        status: 'completed',
        data: {
          MeetingName: 'Sync',
          _section_order: ['notes', 'agenda'],
          agenda: { title: 'Agenda', blocks: [{ content: ' item ', color: 'red' }] },
          notes: { blocks: [] },
          stray: 'text',
        },
      },
      {
        notes: { title: 'notes', blocks: [] },
        agenda: { title: 'Agenda', blocks: [{ content: 'item', color: 'default' }] },
      },
    ],
  ])('%s', async (_name, answer, summary) => {
    const stored = await read(answer as SummaryResponse | null | Error);
    expect(stored.summary).toEqual(summary);
    if (summary && 'agenda' in summary)
      expect(Object.keys(stored.summary!)).toEqual(['notes', 'agenda']);
  });

  it('keeps a lecture document and leaves a requested automatic summary empty after completion', async () => {
    const lecture = { title: 'Cells', topic: 'Biology' };
    const answer = {
      status: 'completed',
      autoSummaryState: 'requested',
      data: { markdown: '# L' },
      template: 'lecture',
      lectureSummaryJson: lecture,
    } as SummaryResponse;
    expect(await read(answer)).toEqual({
      summary: { markdown: '# L' },
      lecture,
      autoRequested: false,
    });
    expect(await read(answer, true)).toEqual({ summary: null, lecture, autoRequested: true });
  });
});

describe('qualifiesForAutoGeneration', () => {
  const now = Date.parse('2026-03-02T09:30:00Z');
  const base = {
    hasSummary: false,
    hasSegments: true,
    isRecording: false,
    alreadyExamined: false,
    createdAt: '2026-03-02T09:26:00Z',
    now,
  };
  it.each([
    ['a fresh meeting', {}, 'check'],
    ['exactly five minutes old', { createdAt: '2026-03-02T09:25:00Z' }, 'too-old'],
    ['with a summary', { hasSummary: true }, 'no'],
    ['without segments', { hasSegments: false }, 'no'],
    ['while recording', { isRecording: true }, 'no'],
    ['examined already', { alreadyExamined: true }, 'no'],
    ['with an unreadable date', { createdAt: 'soon' }, 'too-old'],
  ])('%s', (_name, change, verdict) => {
    expect(qualifiesForAutoGeneration({ ...base, ...change })).toBe(verdict);
  });
});
