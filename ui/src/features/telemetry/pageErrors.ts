import { scrub, scrubValue, withoutQuery } from './scrub';

export const PAGE_GUARD_TOTAL = 20;
export const PAGE_GUARD_PER_KEY = 3;
export const IGNORED_ERRORS = [
  'ResizeObserver loop limit exceeded',
  'ResizeObserver loop completed with undelivered notifications.',
];
export const PAGE_RELEASE = 'murnavel@1.5.19';

export interface PageException {
  type: string;
  value: string;
  frames: string[]; // file names, innermost last
}

export interface PageEvent {
  message?: string;
  exception?: PageException;
}

// The page's rate guard: 20 events per page load, 3 per key.
export function createPageGuard(total = PAGE_GUARD_TOTAL, perKey = PAGE_GUARD_PER_KEY) {
  const counts = new Map<string, number>();
  let sent = 0;
  return (event: PageEvent): boolean => {
    if (event.exception?.frames.some((file) => file.includes('extension://'))) return false;
    const key = event.exception
      ? `${event.exception.type}:${event.exception.value.slice(0, 120)}`
      : (event.message ?? 'unknown');
    if (sent >= total) return false;
    const count = (counts.get(key) ?? 0) + 1;
    if (count > perKey) return false;
    counts.set(key, count);
    sent += 1;
    return true;
  };
}

export function isIgnored(event: PageEvent): boolean {
  const text = event.exception?.value ?? event.message ?? '';
  return IGNORED_ERRORS.some((ignored) => text.includes(ignored));
}

// The file names of a stack text's frames.
export function framesOf(stack: string | undefined): string[] {
  if (!stack) return [];
  const files: string[] = [];
  for (const line of stack.split('\n')) {
    const match = /((?:[a-z-]+-extension|https?|file|blob):\/\/[^\s)]+)/i.exec(line);
    if (match?.[1]) files.push(match[1].replace(/(?::\d+){1,2}$/, ''));
  }
  return files.reverse();
}

export function exceptionOf(error: unknown): PageException {
  if (error instanceof Error) {
    return { type: error.name || 'Error', value: error.message, frames: framesOf(error.stack) };
  }
  return { type: 'Error', value: String(error), frames: [] };
}

export interface PageDsn {
  envelopeUrl: string;
  publicKey: string;
  text: string;
}

// "scheme://key@host[:port][/path]/project"; null for anything else.
export function parsePageDsn(text: string): PageDsn | null {
  const match =
    /^(https?):\/\/([A-Za-z0-9]+)@([A-Za-z0-9.-]+(?::\d+)?|\[::1\](?::\d+)?)((?:\/[^/?#\s]+)*)\/(\d+)$/.exec(
      text,
    );
  if (!match) return null;
  const [, scheme, key, host, path, project] = match;
  return {
    envelopeUrl: `${scheme}://${host}${path}/api/${project}/envelope/?sentry_version=7&sentry_key=${key}`,
    publicKey: key ?? '',
    text,
  };
}

export interface PageErrorDeps {
  fetch: typeof fetch;
  now: () => number;
  location: () => string;
  userAgent: string;
  newId: () => string;
}

const defaultDeps = (): PageErrorDeps => ({
  fetch: (input, init) => fetch(input, init),
  now: () => Date.now(),
  location: () => window.location.href,
  userAgent: navigator.userAgent,
  newId: () => crypto.randomUUID().replaceAll('-', ''),
});

// The page's own error reporting, live only while telemetry consent is on: uncaught errors,
// rejections and the error boundary's reports go to the page's DSN, each through the guard.
// No console breadcrumbs are kept and no address carries its query.
export class PageErrorClient {
  private guard = createPageGuard();
  private live = false;
  private tags: Record<string, string> = {};
  private contexts: Record<string, unknown> = {};
  private readonly dsn: PageDsn | null;
  private readonly deps: PageErrorDeps;
  private readonly onError = (event: ErrorEvent) =>
    void this.captureException(event.error ?? event.message);
  private readonly onRejection = (event: PromiseRejectionEvent) =>
    void this.captureException(event.reason);

  constructor(dsn: string, deps: Partial<PageErrorDeps> = {}) {
    this.dsn = parsePageDsn(dsn);
    this.deps = { ...defaultDeps(), ...deps };
  }

  isLive(): boolean {
    return this.live;
  }

  start(): void {
    if (this.live || !this.dsn) return;
    this.live = true;
    window.addEventListener('error', this.onError);
    window.addEventListener('unhandledrejection', this.onRejection);
  }

  close(): void {
    if (!this.live) return;
    this.live = false;
    window.removeEventListener('error', this.onError);
    window.removeEventListener('unhandledrejection', this.onRejection);
  }

  setTag(key: string, value: string): void {
    this.tags[key] = value;
  }

  setContext(key: string, value: unknown): void {
    this.contexts[key] = value;
  }

  // True when the event was handed to the ingest.
  async captureException(error: unknown, componentStack?: string): Promise<boolean> {
    if (!this.live || !this.dsn) return false;
    const exception = exceptionOf(error);
    const event: PageEvent = { exception };
    if (isIgnored(event) || !this.guard(event)) return false;
    const id = this.deps.newId();
    const body = scrubValue({
      event_id: id,
      timestamp: this.deps.now() / 1000,
      platform: 'javascript',
      level: 'error',
      release: PAGE_RELEASE,
      environment: 'production',
      exception: {
        values: [
          {
            type: exception.type,
            value: exception.value,
            stacktrace: {
              frames: exception.frames.map((file) => ({ filename: withoutQuery(file) })),
            },
          },
        ],
      },
      tags: this.tags,
      contexts: this.contexts,
      extra: componentStack ? { componentStack } : {},
      request: {
        url: withoutQuery(this.deps.location()),
        headers: { 'User-Agent': this.deps.userAgent },
      },
    });
    const payload = JSON.stringify(body);
    const envelope = [
      JSON.stringify({
        event_id: id,
        sent_at: new Date(this.deps.now()).toISOString(),
        dsn: this.dsn.text,
      }),
      JSON.stringify({ type: 'event', length: new TextEncoder().encode(payload).length }),
      payload,
    ].join('\n');
    try {
      const response = await this.deps.fetch(this.dsn.envelopeUrl, {
        method: 'POST',
        body: `${envelope}\n`,
        headers: { 'Content-Type': 'text/plain;charset=UTF-8' },
        credentials: 'omit',
      });
      return response.ok;
    } catch {
      return false;
    }
  }
}

let pageClient: PageErrorClient | null = null;

export function initPageErrors(dsn: string): PageErrorClient {
  pageClient = new PageErrorClient(dsn);
  return pageClient;
}

// The page's client; an inert one before start-up made it.
export function pageErrors(): PageErrorClient {
  pageClient ??= new PageErrorClient('');
  return pageClient;
}

export { scrub };
