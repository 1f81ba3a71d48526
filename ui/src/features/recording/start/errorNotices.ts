export const NOTICE_EVERY_MS = 30_000;

export interface ErrorNotice {
  id: 'transcription-error' | 'recording-warning';
  kind: 'error' | 'warning';
  text: string;
  durationMs: number;
}

function field(payload: unknown, key: string): string | null {
  if (typeof payload !== 'object' || payload === null) return null;
  const value = (payload as Record<string, unknown>)[key];
  return typeof value === 'string' && value !== '' ? value : null;
}

// Turns "transcription-error" and "recording-warning" into notices, each kind at most once per
// 30 s. Lifetime: the page. Thread-safety: the page's thread.
export class ErrorNoticeThrottle {
  private readonly lastShown = new Map<string, number>();
  private readonly now: () => number;

  constructor(now: () => number) {
    this.now = now;
  }

  notice(event: string, payload: unknown): ErrorNotice | null {
    let notice: ErrorNotice;
    if (event === 'transcription-error') {
      notice = {
        id: 'transcription-error',
        kind: 'error',
        text: field(payload, 'userMessage') ?? field(payload, 'error') ?? 'Transcription failed',
        durationMs: 8_000,
      };
    } else if (event === 'recording-warning') {
      notice = {
        id: 'recording-warning',
        kind: 'warning',
        text: field(payload, 'error') ?? 'Audio issue detected — recording continues',
        durationMs: 6_000,
      };
    } else {
      return null;
    }
    const last = this.lastShown.get(event);
    const now = this.now();
    if (last !== undefined && now - last < NOTICE_EVERY_MS) return null;
    this.lastShown.set(event, now);
    return notice;
  }
}
