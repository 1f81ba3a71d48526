import type { AnchorHTMLAttributes, MouseEvent } from 'react';
import Markdown from 'react-markdown';
import { invoke as defaultInvoke, type Invoke } from '../../../services/ipc';
import { openExternalUrl } from '../../../session/api';

// Feed texts come from outside the application. The renderer builds elements only: raw HTML
// in the text stays visible as text, and a link whose scheme is not http, https, irc, ircs,
// mailto or xmpp loses its target (relative links stay). A pressed link never navigates the
// application's view: http and https addresses open in the system's browser, others do nothing.

const OPENS_OUTSIDE = /^https?:\/\//i;

export function openFeedLink(href: string | undefined, invoke: Invoke = defaultInvoke) {
  if (!href || !OPENS_OUTSIDE.test(href)) return;
  openExternalUrl(href, invoke).catch((error: unknown) =>
    console.warn('[Dashboard] open_external_url failed:', String(error)),
  );
}

function FeedLink({
  href,
  children,
  node,
  ...rest
}: AnchorHTMLAttributes<HTMLAnchorElement> & {
  node?: unknown;
}) {
  void node;
  const onClick = (event: MouseEvent<HTMLAnchorElement>) => {
    event.preventDefault();
    openFeedLink(href);
  };
  return (
    <a {...rest} href={href} onClick={onClick} rel="noopener noreferrer">
      {children}
    </a>
  );
}

export function FeedMarkdown({ text, className }: { text: string; className?: string }) {
  return (
    <div className={['dashboard-feed-text', className].filter(Boolean).join(' ')}>
      <Markdown components={{ a: FeedLink }}>{text}</Markdown>
    </div>
  );
}
