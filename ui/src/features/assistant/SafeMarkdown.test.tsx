// @vitest-environment jsdom
import { cleanup, render } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { SafeMarkdown, safeHref } from './SafeMarkdown';

afterEach(cleanup);

describe('SafeMarkdown', () => {
  it('keeps raw HTML as text', () => {
    const { container } = render(
      <SafeMarkdown
        markdown={'Hello <script>alert(1)</script>\n\n<img src=x onerror="alert(1)">'}
      />,
    );
    expect(container.querySelector('script')).toBeNull();
    expect(container.querySelector('img')).toBeNull();
    expect(container.querySelector('[onerror]')).toBeNull();
    expect(container.textContent).toContain('<script>alert(1)</script>');
  });

  it('links only http, https and mailto targets', () => {
    const { container } = render(
      <SafeMarkdown
        markdown={
          '[ok](https://example.com/a) [mail](mailto:a@b.c) [bad](javascript:alert(1)) [data](data:text/html,x)'
        }
      />,
    );
    const links = [...container.querySelectorAll('a')].map((a) => a.getAttribute('href'));
    expect(links).toEqual(['https://example.com/a', 'mailto:a@b.c']);
    expect(container.textContent).toContain('bad');
    expect(safeHref(' JavaScript:alert(1)')).toBeNull();
  });

  it('renders headings, lists, emphasis and code', () => {
    const { container } = render(
      <SafeMarkdown markdown={'# Notes\n- **one**\n- *two*\n\n1. `x`\n\n```\n<b>raw</b>\n```'} />,
    );
    expect(container.querySelector('h3')?.textContent).toBe('Notes');
    expect(container.querySelectorAll('ul li')).toHaveLength(2);
    expect(container.querySelector('strong')?.textContent).toBe('one');
    expect(container.querySelector('em')?.textContent).toBe('two');
    expect(container.querySelector('ol code')?.textContent).toBe('x');
    expect(container.querySelector('pre code')?.textContent).toBe('<b>raw</b>');
    expect(container.querySelector('b')).toBeNull();
  });
});
