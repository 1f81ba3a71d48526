import { CloudApiError, errorDetail } from './cloudApiError';
import type { TokenStore } from './tokenStore';

export type QueryValue = string | number | boolean | null | undefined;

export interface RequestOptions {
  method?: string;
  // Sent as JSON text, except with GET.
  body?: unknown;
  // Entries with a defined value become the query string.
  params?: Record<string, QueryValue>;
  // Per attempt.
  timeoutMs?: number;
}

export interface CloudClientDeps {
  baseUrl: string;
  clientApiKey: string;
  tokens: Pick<TokenStore, 'getAccessToken'>;
  // Answers the new access token; shared by concurrent callers (see tokenRefresh.ts).
  refreshAccessToken: () => Promise<{ accessToken: string }>;
  fetch: typeof fetch;
  sleep: (ms: number) => Promise<void>;
}

export const API_PREFIX = '/api/v1';
export const DEFAULT_TIMEOUT_MS = 30_000;
// Waits before the second and the third attempt.
export const RETRY_DELAYS_MS = [1_000, 2_000] as const;
const MAX_ATTEMPTS = RETRY_DELAYS_MS.length + 1;

class TimeoutSignal extends Error {}

export function queryString(params: Record<string, QueryValue> | undefined): string {
  if (!params) return '';
  const search = new URLSearchParams();
  for (const [key, value] of Object.entries(params)) {
    if (value !== undefined) search.append(key, String(value));
  }
  const text = search.toString();
  return text ? `?${text}` : '';
}

interface Exchange {
  status: number;
  statusText: string;
  ok: boolean;
  body: string;
}

// The backend's REST client: bearer token from the token store, three attempts with waits of
// 1 s and 2 s on 5xx and network failures, one token refresh after a first 401, no retry
// after a time-out. Lifetime: one per page. Thread-safety: the page's thread only.
export class CloudClient {
  private readonly deps: CloudClientDeps;

  constructor(deps: CloudClientDeps) {
    this.deps = { ...deps, baseUrl: deps.baseUrl.replace(/\/$/, '') };
  }

  // Answers the parsed JSON body, or undefined for 204. Rejects with CloudApiError, a
  // network TypeError after the last attempt, or the parse error of a non-JSON success body.
  async request<T = unknown>(path: string, options: RequestOptions = {}): Promise<T | undefined> {
    const method = options.method ?? 'GET';
    const timeoutMs = options.timeoutMs ?? DEFAULT_TIMEOUT_MS;
    const url = `${this.deps.baseUrl}${API_PREFIX}${path}${queryString(options.params)}`;
    const body =
      options.body !== undefined && method !== 'GET' ? JSON.stringify(options.body) : undefined;

    let token = this.deps.tokens.getAccessToken();
    if (!token) throw new CloudApiError(401, 'Unauthorized', 'No access token available');

    let lastError: unknown = null;
    for (let attempt = 1; attempt <= MAX_ATTEMPTS; attempt++) {
      const delay = RETRY_DELAYS_MS[attempt - 2];
      if (delay !== undefined) await this.deps.sleep(delay);

      let exchange: Exchange;
      try {
        exchange = await this.exchange(url, method, token, body, timeoutMs);
      } catch (error) {
        if (error instanceof TimeoutSignal) {
          throw new CloudApiError(
            0,
            'Timeout',
            `Request timed out after ${timeoutMs}ms: ${method} ${path}`,
          );
        }
        if (!(error instanceof TypeError)) throw error;
        lastError = error;
        continue;
      }

      if (exchange.status === 204) return undefined;
      if (exchange.ok) return JSON.parse(exchange.body) as T;

      const error = new CloudApiError(
        exchange.status,
        exchange.statusText,
        errorDetail(exchange.status, exchange.statusText, exchange.body),
      );
      if (exchange.status === 401 && attempt === 1) {
        const refreshed = await this.refreshedToken();
        if (refreshed === null) throw error;
        token = refreshed;
        lastError = error;
        continue;
      }
      if (exchange.status >= 500 && attempt < MAX_ATTEMPTS) {
        lastError = error;
        continue;
      }
      throw error;
    }
    throw lastError;
  }

  private async exchange(
    url: string,
    method: string,
    token: string,
    body: string | undefined,
    timeoutMs: number,
  ): Promise<Exchange> {
    const controller = new AbortController();
    let timedOut = false;
    const timer = setTimeout(() => {
      timedOut = true;
      controller.abort();
    }, timeoutMs);
    try {
      const response = await this.deps.fetch(url, {
        method,
        headers: {
          Authorization: `Bearer ${token}`,
          'Content-Type': 'application/json',
          'x-api-key': this.deps.clientApiKey,
        },
        ...(body !== undefined ? { body } : {}),
        signal: controller.signal,
      });
      const text = await response.text();
      return {
        status: response.status,
        statusText: response.statusText,
        ok: response.ok,
        body: text,
      };
    } catch (error) {
      if (timedOut) throw new TimeoutSignal();
      throw error;
    } finally {
      clearTimeout(timer);
    }
  }

  private async refreshedToken(): Promise<string | null> {
    try {
      const { accessToken } = await this.deps.refreshAccessToken();
      return accessToken || null;
    } catch (error) {
      console.error('[CloudClient] Token refresh failed:', error);
      return null;
    }
  }
}
