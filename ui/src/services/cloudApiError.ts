// The error of every failed REST call. `status` is 0 for a time-out; feature services test it
// (404 often means the item exists only locally).
export class CloudApiError extends Error {
  readonly status: number;
  readonly statusText: string;
  readonly detail: string;

  constructor(status: number, statusText: string, detail: string) {
    super(`API Error ${status}: ${detail}`);
    this.name = 'CloudApiError';
    this.status = status;
    this.statusText = statusText;
    this.detail = detail;
  }
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null;
}

// The detail of a failed response: the status text (or "HTTP <status>"), replaced by what a
// JSON body says: an object `detail` (its `message`, else the object), a non-empty `detail`,
// the body's `message`, else the whole body.
export function errorDetail(status: number, statusText: string, body: string): string {
  const fallback = statusText || `HTTP ${status}`;
  let parsed: unknown;
  try {
    parsed = JSON.parse(body);
  } catch {
    return fallback;
  }
  const fields = isRecord(parsed) ? parsed : {};
  const detail = fields['detail'];
  if (isRecord(detail)) {
    const message = detail['message'];
    return typeof message === 'string' ? message : JSON.stringify(detail);
  }
  if (detail !== undefined && detail !== null && detail !== '') return String(detail);
  const message = fields['message'];
  if (message !== undefined && message !== null && message !== '') return String(message);
  return JSON.stringify(parsed);
}
