import { describe, expect, it } from 'vitest';

import {
  chooseSummaryCard,
  downloadStatusOf,
  getSummaryStatusMessage,
  initialTab,
} from './panelState';

describe('summary panel state', () => {
  it('chooses the card by the first rule that holds', () => {
    const cases = [
      [{ summaryStatus: 'regenerating', hasSummary: true, download: 'failed' }, 'summary-running'],
      [{ summaryStatus: 'idle', hasSummary: false, download: 'downloading' }, 'download-active'],
      [{ summaryStatus: 'error', hasSummary: false, download: 'failed' }, 'download-failed'],
      [{ summaryStatus: 'error', hasSummary: false, download: 'complete' }, 'summary-failed'],
      [{ summaryStatus: 'error', hasSummary: true, download: 'complete' }, null],
      [{ summaryStatus: 'idle', hasSummary: false, download: 'idle' }, null],
    ] as const;
    for (const [args, card] of cases) expect(chooseSummaryCard(args)).toBe(card);
  });

  it('opens the requested, recording, lecture or notes tab', () => {
    expect(initialTab({ requested: 'action-items', recording: true, hasLecture: true })).toBe(
      'action-items',
    );
    expect(initialTab({ requested: 'ai-notes', recording: false, hasLecture: true })).toBe(
      'lecture',
    );
    expect(initialTab({ recording: true, hasLecture: true })).toBe('notepad');
    expect(initialTab({ recording: false, hasLecture: false })).toBe('ai-notes');
  });

  it('names the status and reads download progress', () => {
    expect(getSummaryStatusMessage('regenerating')).toBe('Regenerating summary...');
    expect(getSummaryStatusMessage('pending')).toBe('');
    expect(downloadStatusOf({ progress: 40 })).toBe('downloading');
    expect(downloadStatusOf({ progress: 100 })).toBe('complete');
    expect(downloadStatusOf({ progress: 10, error: 'disk full' })).toBe('failed');
  });
});
