import type { RefreshAnswer } from './tokenRefresh';
import type { TokenStore } from './tokenStore';

export interface AccountRefreshDeps {
  accountServiceUrl: string;
  clientApiKey: string;
  tokens: Pick<TokenStore, 'getAccessToken'>;
  fetch: typeof fetch;
}

const TIMEOUT_MS = 30_000;

function requestId(): string {
  const random = Array.from({ length: 6 }, () => Math.floor(Math.random() * 36).toString(36));
  return `req_${Date.now().toString(36)}_${random.join('')}`;
}

function field(record: unknown, key: string): unknown {
  return typeof record === 'object' && record !== null
    ? (record as Record<string, unknown>)[key]
    : undefined;
}

// The account service's token refresh: POST /auth/refresh, new pair from the answer's `meta`.
// TODO: the account client replaces this with its own call and error form once it exists.
export function createAccountRefresh(deps: AccountRefreshDeps) {
  return async (refreshToken: string): Promise<RefreshAnswer> => {
    const headers: Record<string, string> = {
      'Content-Type': 'application/json',
      Accept: 'application/json',
      'x-api-key': deps.clientApiKey,
      'X-Request-ID': requestId(),
    };
    const access = deps.tokens.getAccessToken();
    if (access) headers['Authorization'] = `Bearer ${access}`;

    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort(), TIMEOUT_MS);
    try {
      const response = await deps.fetch(`${deps.accountServiceUrl}/auth/refresh`, {
        method: 'POST',
        headers,
        body: JSON.stringify({ refresh_token: refreshToken }),
        signal: controller.signal,
      });
      if (!response.ok) throw new Error(`token refresh: HTTP ${response.status}`);
      const meta = field(await response.json(), 'meta');
      const accessToken = field(meta, 'access_token');
      const nextRefresh = field(meta, 'refresh_token');
      const expiresIn = field(meta, 'expires_in');
      return {
        access_token: typeof accessToken === 'string' ? accessToken : '',
        refresh_token: typeof nextRefresh === 'string' ? nextRefresh : null,
        expires_in: typeof expiresIn === 'number' ? expiresIn : null,
      };
    } finally {
      clearTimeout(timer);
    }
  };
}
