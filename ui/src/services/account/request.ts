import type { TokenStore } from '../tokenStore';

export const REQUEST_TIMEOUT_MS = 30_000;

// The error of every failed call to the account or prompt service.
export class AccountServiceError extends Error {
  readonly code: string;
  readonly status: number;
  readonly source: string | undefined;
  readonly meta: unknown;
  readonly requestId: string;
  readonly duration: number;

  constructor(fields: {
    code: string;
    message: string;
    status: number;
    source?: string;
    meta?: unknown;
    requestId: string;
    duration: number;
  }) {
    super(fields.message);
    this.name = 'AccountServiceError';
    this.code = fields.code;
    this.status = fields.status;
    this.source = fields.source;
    this.meta = fields.meta;
    this.requestId = fields.requestId;
    this.duration = fields.duration;
  }
}

export type QueryValue =
  string | number | boolean | null | undefined | ReadonlyArray<string | number>;

export interface RequestOptions {
  method?: 'GET' | 'POST' | 'PUT' | 'PATCH' | 'DELETE';
  query?: Record<string, QueryValue>;
  body?: unknown;
}

export interface RequesterDeps {
  baseUrl: string;
  clientApiKey: string;
  tokens: Pick<TokenStore, 'getAccessToken'>;
  fetch: typeof fetch;
  now?: () => number;
  random?: () => number;
}

export type Requester = <T = unknown>(path: string, options?: RequestOptions) => Promise<T>;

const CODE_BY_STATUS: Record<number, string> = {
  401: 'unauthorized',
  403: 'forbidden',
  404: 'not_found',
  409: 'conflict',
  422: 'validation_error',
  429: 'rate_limit_exceeded',
  503: 'service_unavailable',
};

export function buildQuery(query: Record<string, QueryValue> = {}): string {
  const params = new URLSearchParams();
  for (const [name, value] of Object.entries(query)) {
    if (value === undefined || value === null) continue;
    if (Array.isArray(value)) {
      for (const item of value) params.append(`${name}[]`, String(item));
    } else {
      params.append(name, String(value));
    }
  }
  const text = params.toString();
  return text ? `?${text}` : '';
}

export function makeRequestId(now: number, random: () => number): string {
  const tail = Array.from({ length: 6 }, () => Math.floor(random() * 36).toString(36)).join('');
  return `req_${now.toString(36)}_${tail}`;
}

function isJson(response: Response): boolean {
  const type = response.headers.get('content-type') ?? '';
  return /json/i.test(type);
}

function asRecord(value: unknown): Record<string, unknown> | null {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
    ? (value as Record<string, unknown>)
    : null;
}

function textOf(value: unknown): string | undefined {
  return typeof value === 'string' && value !== '' ? value : undefined;
}

function joined(value: unknown): string {
  if (Array.isArray(value)) return value.map(String).join(', ');
  return String(value);
}

// The code, message and source of a failed answer, the first rule that fits.
export function describeFailure(
  status: number,
  statusText: string,
  body: unknown,
): { code: string; message: string; source?: string } {
  const record = asRecord(body);
  const errors = record?.['errors'];
  if (Array.isArray(errors) && asRecord(errors[0])) {
    const first = asRecord(errors[0])!;
    const code = first['code'];
    return {
      code: code === undefined || code === null ? 'validation_error' : String(code),
      message: textOf(first['detail']) ?? textOf(first['title']) ?? 'Request failed',
      source: textOf(asRecord(first['source'])?.['pointer']),
    };
  }
  if (Array.isArray(errors) && errors.length > 0 && errors.every((e) => typeof e === 'string')) {
    return { code: 'validation_error', message: errors.join(', ') };
  }
  if (record && record['success'] === false && errors !== undefined) {
    return { code: 'validation_error', message: joined(errors) };
  }
  return {
    code: textOf(record?.['error']) ?? CODE_BY_STATUS[status] ?? 'internal_error',
    message: textOf(record?.['message']) ?? textOf(statusText) ?? 'Request failed',
  };
}

// One service's requests: JSON in and out, the client key and the stored access token, a
// request id, a 30-second limit and no retries.
export function createRequester(deps: RequesterDeps): Requester {
  const now = deps.now ?? (() => Date.now());
  const random = deps.random ?? Math.random;
  return async <T>(path: string, options: RequestOptions = {}): Promise<T> => {
    const method = options.method ?? 'GET';
    const started = now();
    const requestId = makeRequestId(started, random);
    const headers: Record<string, string> = {
      'Content-Type': 'application/json',
      Accept: 'application/json',
      'x-api-key': deps.clientApiKey,
      'X-Request-ID': requestId,
    };
    const token = deps.tokens.getAccessToken();
    if (token) headers['Authorization'] = `Bearer ${token}`;
    const hasBody = method === 'POST' || method === 'PUT' || method === 'PATCH';

    const controller = new AbortController();
    let timedOut = false;
    const timer = setTimeout(() => {
      timedOut = true;
      controller.abort();
    }, REQUEST_TIMEOUT_MS);
    const fail = (fields: {
      code: string;
      message: string;
      status: number;
      source?: string;
      meta?: unknown;
    }) => new AccountServiceError({ ...fields, requestId, duration: now() - started });

    let response: Response;
    try {
      response = await deps.fetch(`${deps.baseUrl}${path}${buildQuery(options.query)}`, {
        method,
        headers,
        body: hasBody ? JSON.stringify(options.body ?? {}) : undefined,
        signal: controller.signal,
      });
    } catch (error) {
      clearTimeout(timer);
      if (timedOut) throw fail({ code: 'timeout', message: 'Request timed out', status: 408 });
      const message = error instanceof Error && error.message ? error.message : 'Network error';
      throw fail({ code: 'network_error', message, status: 0 });
    }
    try {
      if (response.ok) {
        if (response.status === 204 || !isJson(response)) return {} as T;
        return (await response.json()) as T;
      }
      let body: unknown = undefined;
      if (isJson(response)) body = await response.json().catch(() => undefined);
      const described = describeFailure(response.status, response.statusText, body);
      throw fail({ ...described, status: response.status, meta: body });
    } catch (error) {
      if (error instanceof AccountServiceError) throw error;
      if (timedOut) throw fail({ code: 'timeout', message: 'Request timed out', status: 408 });
      throw fail({ code: 'network_error', message: String(error), status: 0 });
    } finally {
      clearTimeout(timer);
    }
  };
}
