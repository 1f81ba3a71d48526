// @vitest-environment jsdom
import { cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';

const invoke = vi.hoisted(() => vi.fn((..._args: unknown[]) => Promise.resolve(null)));
vi.mock('../../../services/ipc', () => ({ invoke }));

import { FeedMarkdown, openFeedLink } from './FeedMarkdown';

afterEach(cleanup);

const HOSTILE = [
  '## Fixes',
  '',
  '<script>window.__ran = true</script>',
  '',
  'Faster **start** <img src=x onerror="window.__ran = true"> and <a href="https://x.test">raw</a>',
  '',
  '- [site](https://example.org/notes)',
  '- [script](javascript:window.__ran=true) [data](data:text/html,hi) [vb](vbscript:x)',
  '- [chat](ircs://irc.example.org/room) [mail](mailto:team@example.org) [xmpp](xmpp:a@b.c)',
  '- [relative](/releases/1.4.0)',
].join('\n');

describe('feed Markdown', () => {
  it('renders markup as elements and raw HTML as visible text', () => {
    const { container } = render(<FeedMarkdown text={HOSTILE} />);
    expect(container.querySelector('script, img, iframe')).toBeNull();
    expect(container.querySelector('[onerror]')).toBeNull();
    expect(container.textContent).toContain('<script>window.__ran = true</script>');
    expect(container.textContent).toContain('<img src=x onerror="window.__ran = true">');
    expect(container.querySelector('h2')?.textContent).toBe('Fixes');
    expect(container.querySelector('strong')?.textContent).toBe('start');
    expect((window as { __ran?: boolean }).__ran).toBeUndefined();
  });

  it('keeps link targets only for the allowed schemes and relative links', () => {
    const { container } = render(<FeedMarkdown text={HOSTILE} />);
    const targets = Object.fromEntries(
      [...container.querySelectorAll('a')].map((a) => [a.textContent, a.getAttribute('href')]),
    );
    expect(targets).toEqual({
      site: 'https://example.org/notes',
      script: '',
      data: '',
      vb: '',
      chat: 'ircs://irc.example.org/room',
      mail: 'mailto:team@example.org',
      xmpp: 'xmpp:a@b.c',
      relative: '/releases/1.4.0',
    });
  });

  it('opens only web links, outside the application, and never navigates the view', () => {
    const { getByText } = render(<FeedMarkdown text={HOSTILE} />);
    for (const label of ['site', 'mail', 'chat', 'relative', 'script']) {
      const link = getByText(label);
      const event = new MouseEvent('click', { bubbles: true, cancelable: true });
      fireEvent(link, event);
      expect(event.defaultPrevented, label).toBe(true);
    }
    expect(invoke.mock.calls).toEqual([
      ['open_external_url', { url: 'https://example.org/notes' }],
    ]);
  });

  it.each([
    ['http://example.org/a', true],
    ['HTTPS://example.org/a', true],
    ['mailto:a@b.c', false],
    ['javascript:alert(1)', false],
    ['//example.org/a', false],
    [undefined, false],
  ])('openFeedLink(%s) opens outside: %s', (href, opens) => {
    const calls: unknown[] = [];
    openFeedLink(href, (command, args) => (calls.push([command, args]), Promise.resolve(null)));
    expect(calls).toEqual(opens ? [['open_external_url', { url: href }]] : []);
  });
});
