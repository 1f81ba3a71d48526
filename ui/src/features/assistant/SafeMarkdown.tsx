import { Fragment, type ReactNode } from 'react';

// Markdown from the model (which a transcript can steer) rendered as React elements only:
// raw HTML stays text, and links keep only http, https and mailto targets.

const SAFE_SCHEMES = ['http:', 'https:', 'mailto:'];

export function safeHref(href: string): string | null {
  try {
    const url = new URL(href.trim());
    return SAFE_SCHEMES.includes(url.protocol) ? url.href : null;
  } catch {
    return null;
  }
}

const INLINE = /(\*\*[^*]+\*\*|`[^`]+`|\[[^\]]+\]\([^)\s]+\)|\*[^*\s][^*]*\*)/g;

function inline(text: string, key: string): ReactNode[] {
  const out: ReactNode[] = [];
  let at = 0;
  let n = 0;
  for (const match of text.matchAll(INLINE)) {
    const token = match[0];
    const index = match.index ?? 0;
    if (index > at) out.push(text.slice(at, index));
    const k = `${key}-${n++}`;
    if (token.startsWith('**')) out.push(<strong key={k}>{token.slice(2, -2)}</strong>);
    else if (token.startsWith('`')) out.push(<code key={k}>{token.slice(1, -1)}</code>);
    else if (token.startsWith('[')) {
      const split = token.indexOf('](');
      const label = token.slice(1, split);
      const href = safeHref(token.slice(split + 2, -1));
      out.push(
        href ? (
          <a key={k} href={href} target="_blank" rel="noopener noreferrer">
            {label}
          </a>
        ) : (
          <Fragment key={k}>{label}</Fragment>
        ),
      );
    } else out.push(<em key={k}>{token.slice(1, -1)}</em>);
    at = index + token.length;
  }
  if (at < text.length) out.push(text.slice(at));
  return out;
}

export function renderMarkdown(markdown: string): ReactNode[] {
  const lines = markdown.replace(/\r\n?/g, '\n').split('\n');
  const at = (n: number) => lines[n] ?? '';
  const blocks: ReactNode[] = [];
  let i = 0;
  while (i < lines.length) {
    const line = at(i);
    const key = `b${i}`;
    if (line.trim() === '') {
      i++;
      continue;
    }
    if (line.startsWith('```')) {
      const body: string[] = [];
      for (i++; i < lines.length && !at(i).startsWith('```'); i++) body.push(at(i));
      i++;
      blocks.push(
        <pre key={key}>
          <code>{body.join('\n')}</code>
        </pre>,
      );
      continue;
    }
    const heading = /^(#{1,6})\s+(.*)$/.exec(line);
    if (heading) {
      const level = Math.min((heading[1] ?? '').length + 2, 6);
      const Tag = `h${level}` as 'h3';
      blocks.push(<Tag key={key}>{inline(heading[2] ?? '', key)}</Tag>);
      i++;
      continue;
    }
    const bullet = /^\s*([-*+]|\d+\.)\s+/;
    if (bullet.test(line)) {
      const ordered = /^\s*\d+\./.test(line);
      const items: ReactNode[] = [];
      for (; i < lines.length && bullet.test(at(i)); i++)
        items.push(<li key={`${key}-${i}`}>{inline(at(i).replace(bullet, ''), `${key}-${i}`)}</li>);
      blocks.push(ordered ? <ol key={key}>{items}</ol> : <ul key={key}>{items}</ul>);
      continue;
    }
    const paragraph: string[] = [];
    for (; i < lines.length && at(i).trim() !== '' && !at(i).startsWith('```'); i++) {
      if (paragraph.length > 0 && (/^#{1,6}\s/.test(at(i)) || bullet.test(at(i)))) break;
      paragraph.push(at(i));
    }
    blocks.push(<p key={key}>{inline(paragraph.join(' '), key)}</p>);
  }
  return blocks;
}

export function SafeMarkdown({ markdown, className }: { markdown: string; className?: string }) {
  return (
    <div className={className ? `assistant-markdown ${className}` : 'assistant-markdown'}>
      {renderMarkdown(markdown)}
    </div>
  );
}
