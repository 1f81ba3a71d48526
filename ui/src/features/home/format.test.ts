import { describe, expect, it } from 'vitest';
import { folderColour as folderColor } from '../library';
import {
  cleanIssueBody,
  cleanReleaseNotes,
  folderMeetingCount,
  folderNameOrNull,
  formatDuration,
  formatRecordingHours,
  mergeSearchResults,
  milestoneStatus,
  notesNeedCollapse,
  releaseName,
  releaseTag,
  statusBadgeKey,
  upcomingMilestones,
} from './format';

describe('home formatters', () => {
  it.each([
    [0, '0m'],
    [0.5, '30m'],
    [0.99, '59m'],
    [1.0, '1.0h'],
    [12.34, '12.3h'],
    [undefined, '0m'],
  ])('%s recording hours read %s', (hours, text) => {
    expect(formatRecordingHours(hours)).toBe(text);
  });

  it.each([
    [42, '42s'],
    [59.6, '60s'],
    [600, '10m'],
    [3600, '1h'],
    [3900, '1h 5m'],
  ])('%s seconds read %s', (seconds, text) => {
    expect(formatDuration(seconds)).toBe(text);
  });

  it('a release candidate shows its plain name and its tag without the prefix', () => {
    expect(releaseName('1.4.0-rc.2')).toBe('1.4.0');
    expect(releaseTag('release-1.4.0-rc.2')).toBe('1.4.0-rc.2');
    expect(releaseTag('app-2.0.0')).toBe('2.0.0');
    expect(releaseTag('v2.0.0')).toBe('v2.0.0');
  });

  it.each([
    ['recording', 'dashboard.status.recording'],
    ['generating_summary', 'dashboard.status.generating'],
    ['complete', null],
    ['idle', null],
    ['weird', null],
    [undefined, null],
  ])('status %s has the badge %s', (status, key) => {
    expect(statusBadgeKey(status)).toBe(key);
  });

  it('folder colours fall back to amber and names are trimmed, blanks refused', () => {
    expect(folderColor('blue')).toBe('blue');
    expect(folderColor('teal')).toBe('amber');
    expect(folderColor(undefined)).toBe('amber');
    expect(folderNameOrNull('  Work ')).toBe('Work');
    expect(folderNameOrNull('   ')).toBeNull();
  });

  it.each([
    ['the listed count wins over the loaded meetings', { meetingCount: 4 }, [1, 2], 4],
    ['a listed zero is kept', { meetingCount: 0 }, [1], 0],
    ['a created folder without a count shows its loaded meetings', {}, [1, 2, 3], 3],
    ['nothing listed or loaded yet', {}, undefined, 0],
  ])('folder count chip: %s', (_, folder, loaded, count) => {
    expect(folderMeetingCount(folder, loaded)).toBe(count);
  });
});

describe('release notes', () => {
  it('drops the download tables, rules and installer hints', () => {
    const body = [
      '',
      '',
      '## Highlights',
      '- Faster start',
      '| File | Size |',
      '|---|---|',
      '---',
      '***',
      '## Downloads',
      'Promoted from RC 1.4.0-rc.2',
      'Auto-updater manifest attached',
      'See the assets below',
      '> see the assets',
      'Download the .deb and install it',
      '',
      '',
      '',
      '- Fixed a crash  ',
      '   ',
    ].join('\n');
    expect(cleanReleaseNotes(body)).toBe('## Highlights\n- Faster start\n\n- Fixed a crash');
    expect(cleanReleaseNotes(null)).toBe('');
  });

  it.each([
    [12, false],
    [13, true],
  ])('%s lines collapse: %s', (count, collapsed) => {
    const notes = cleanReleaseNotes(
      Array.from({ length: count }, (_, i) => `- change ${i}`).join('\n'),
    );
    expect(notesNeedCollapse(notes)).toBe(collapsed);
  });
});

describe('issue bodies', () => {
  it.each([
    [
      'a details block',
      'Crash on start.\n<details>\n<summary>Log</summary>\nstack\n</DETAILS>\nWorkaround: restart.',
      'Crash on start.\n\nWorkaround: restart.',
    ],
    ['an unclosed details block', 'Crash.\n<details>\nstack trace', 'Crash.'],
    ['only a details block', '<details>all of it</details>', ''],
    ['a rule', 'Summary\nMore\n---\nInternal notes', 'Summary\nMore'],
    ['an Internals heading', 'Summary\n## Internals\nsecret plan', 'Summary'],
    ['a Root cause heading', 'Summary\n### Root Cause\nrace', 'Summary'],
    [
      'source-path lines',
      'Summary\nSee src/audio/capture.cpp for it\nSee ui/src/components/Button.tsx\nIn recorder.ts:42 we\n**Fix approach**: swap\n**Related files**: x\nThe end',
      'Summary\nThe end',
    ],
    ['a first-line heading', '## Technical preview\nworks', '## Technical preview\nworks'],
  ])('%s is cut', (_, body, cleaned) => {
    expect(cleanIssueBody(body)).toBe(cleaned);
  });
});

describe('milestones', () => {
  it('are completed, in progress or planned; in progress sort first among the upcoming', () => {
    const list = [
      { id: 1, state: 'open', closed_issues: 0 },
      { id: 2, state: 'closed', closed_issues: 5 },
      { id: 3, state: 'open', closed_issues: 3 },
      { id: 4, state: 'open' },
    ];
    expect(list.map(milestoneStatus)).toEqual(['planned', 'completed', 'in_progress', 'planned']);
    expect(upcomingMilestones(list).map((m) => m.id)).toEqual([3, 1, 4]);
  });
});

describe('the header search', () => {
  it('lists transcript hits once per meeting, then title matches not yet listed', () => {
    const hits = [
      { id: 'm2', title: 'Budget', matchContext: '…the budget…' },
      { id: 'm2', title: 'Budget', matchContext: 'again' },
      { id: 'm3', title: 'Standup' },
    ];
    const meetings = [
      { id: 'm1', title: 'Budget review' },
      { id: 'm2', title: 'Budget' },
      { id: 'm4', title: 'Retro' },
    ];
    expect(mergeSearchResults('budget', hits, meetings)).toEqual([
      { id: 'm2', title: 'Budget', matchContext: '…the budget…' },
      { id: 'm3', title: 'Standup' },
      { id: 'm1', title: 'Budget review' },
    ]);
    expect(mergeSearchResults('  ', hits, meetings)).toEqual([]);
  });
});
