// @vitest-environment jsdom
import { cleanup, render } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { MarkdownView } from './MarkdownView';
import { summaryClipboardText, summaryCopyBody, secondsLeft, runningStep } from './panelCopy';

afterEach(cleanup);

describe('MarkdownView', () => {
  it('renders model output without raw HTML and keeps only safe links', () => {
    const { container } = render(
      <MarkdownView
        markdown={[
          '# Title',
          '<img src=x onerror="alert(1)"> and <script>alert(2)</script>',
          '- [site](https://example.com) [mail](mailto:a@b.c)',
          '- [bad](javascript:alert(3)) [data](data:text/html,hi)',
          '',
          '| Owner | Task |',
          '| --- | --- |',
          '| **Dana** | ship |',
        ].join('\n')}
      />,
    );
    expect(container.querySelector('img, script')).toBeNull();
    expect(container.textContent).toContain('<img src=x onerror="alert(1)">');
    const links = [...container.querySelectorAll('a')].map((a) => a.getAttribute('href'));
    expect(links).toEqual(['https://example.com', 'mailto:a@b.c']);
    expect(container.textContent).toContain('bad');
    expect(container.querySelector('h2')?.textContent).toBe('Title');
    expect(container.querySelector('td strong')?.textContent).toBe('Dana');
  });
});

describe('copying the summary', () => {
  it('prefers the editor, then the markdown, then the legacy sections', () => {
    const legacy = {
      MeetingName: 'x',
      agenda: { title: 'Agenda', blocks: [{ content: 'one' }, { content: 'two' }] },
      risks: { title: 'Risks', blocks: [] },
    };
    expect(summaryCopyBody('# Edited', { markdown: '# Stored' })).toBe('# Edited');
    expect(summaryCopyBody(null, { markdown: '# Stored' })).toBe('# Stored');
    expect(summaryCopyBody('  ', legacy)).toBe('## Agenda\n\n- one\n- two\n\n## Risks\n');
    expect(summaryCopyBody(null, null)).toBe('');
  });

  it('heads the clipboard text with the meeting and both dates', () => {
    const text = summaryClipboardText(
      { id: 'm1', title: 'Sync', created_at: '2026-03-02T09:05:00' },
      'body',
      new Date('2026-03-03T14:07:00'),
    );
    expect(text).toBe(
      [
        '# Meeting Summary: Sync',
        '',
        '**Meeting ID:** m1',
        '**Date:** March 2, 2026 at 09:05 AM',
        '**Copied on:** March 3, 2026 at 02:07 PM',
        '',
        '---',
        '',
        'body',
      ].join('\n'),
    );
  });

  it('counts the undo window up to whole seconds and the running steps by 5.5 s', () => {
    expect([
      secondsLeft(10_000, 0),
      secondsLeft(10_000, 9_001),
      secondsLeft(10_000, 10_500),
    ]).toEqual([10, 1, 0]);
    expect([
      runningStep(0),
      runningStep(5_499),
      runningStep(5_500),
      runningStep(32_999),
      runningStep(33_000),
    ]).toEqual([0, 0, 1, 5, null]);
  });
});
