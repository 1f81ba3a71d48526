import { describe, expect, it } from 'vitest';
import {
  cleanSegmentText,
  confidenceLevel,
  displayText,
  findCitedRows,
  formatSegmentTime,
  revealStart,
  revealStep,
  speakerColour,
  transcriptCopyText,
} from './transcriptText';

describe('transcript view text', () => {
  it.each([
    ['um, so so so we we agreed', 'so we agreed'],
    ['the the plan', 'the the plan'],
    ['the the the plan', 'the plan'],
    ['Hmm, OK ok fine', 'OK fine'],
    ['uh', ''],
  ])('%s shows %s', (raw, shown) => {
    expect(cleanSegmentText(raw)).toBe(shown);
  });

  it('shows silence, hides filler-only rows and prefers cleaned text', () => {
    expect(displayText({ text: '  ' }, '[Silence]')).toBe('[Silence]');
    expect(displayText({ text: 'uh' }, '[Silence]')).toBeNull();
    expect(displayText({ text: 'raw', cleanedText: 'cleaned' }, '')).toBe('cleaned');
    expect(displayText({ text: 'raw', cleanedText: 'cleaned' }, '', 'cle')).toBe('cle');
  });

  it.each([
    ['SPEAKER_00', 'blue'],
    ['SPEAKER_01', 'emerald'],
    ['SYSTEM_AUDIO', 'emerald'],
    ['b', 'violet'],
    ['guest', 'blue'],
    ['SPEAKER_07', 'emerald'],
  ])('%s is %s', (label, colour) => {
    expect(speakerColour(label)).toBe(colour);
  });

  it('times, confidence and reveal pace', () => {
    expect(formatSegmentTime({ audioStartTime: 4503.7, timestamp: 'x' })).toBe('[75:03]');
    expect(formatSegmentTime({ timestamp: '10:01' })).toBe('10:01');
    expect([0.8, 0.75, 0.4, 0.39].map((c) => confidenceLevel(c).colour)).toEqual([
      'green',
      'yellow',
      'orange',
      'red',
    ]);
    expect(revealStart(3)).toBe(3);
    expect(revealStep(10)).toBe(2);
    expect(revealStep(540)).toBe(11);
  });

  it('finds a cited passage by source, by text, by its head and by words', () => {
    const rows = [
      { id: 'a', text: 'We start the budget review now' },
      { id: 'b', text: 'The marketing spend goes up by ten percent' },
      { id: 'c', text: 'and the sales target stays where it was last year' },
      { id: 'd', text: 'Next topic please' },
    ];
    const source =
      'start the budget review now. the marketing spend goes up by ten percent and the sales target stays';
    expect(findCitedRows(rows, 'x', source)).toEqual(['a', 'b', 'c']);
    expect(findCitedRows(rows, '  NEXT topic ')).toEqual(['d']);
    const sixty = 'and the sales target stays where it was last year, said Bo.';
    expect(sixty.length).toBeGreaterThan(50);
    expect(findCitedRows(rows, sixty)).toEqual(['c']);
    expect(findCitedRows(rows, 'marketing numbers: spend percent')).toEqual(['b']);
    expect(findCitedRows(rows, 'nothing matches here at all')).toEqual([]);
  });

  it('copies the transcript with times and speaker names', () => {
    const text = transcriptCopyText(
      { id: 'm1', title: 'Plan', createdAt: new Date('2026-01-02T10:00:00Z') },
      [
        { text: 'hello', timestamp: '00:00', audioStartTime: 65, speakerId: 'SPEAKER_00' },
        { text: 'plain', timestamp: '00:09' },
      ],
      (label) => (label === 'SPEAKER_00' ? 'You' : label),
      () => '1/2/2026',
    );
    expect(text).toBe(
      '# Transcript of the Meeting: m1 - Plan\n\n## Date: 1/2/2026\n\n[01:05] You: hello\n00:09 plain',
    );
  });
});
