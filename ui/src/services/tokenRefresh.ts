import type { Store } from './store';
import type { TokenStore } from './tokenStore';

// What the account service answers to a refresh.
export interface RefreshAnswer {
  access_token: string;
  refresh_token?: string | null;
  expires_in?: number | null;
}

export interface RefreshedTokens {
  accessToken: string;
  refreshToken: string;
  // Milliseconds since the epoch.
  expiresAt: number;
}

export interface TokenRefreshDeps {
  openAuthStore: () => Promise<Pick<Store, 'get' | 'set' | 'save'>>;
  tokens: TokenStore;
  requestRefresh: (refreshToken: string) => Promise<RefreshAnswer>;
  now: () => number;
}

const DEFAULT_EXPIRES_IN_S = 3_600;

async function refreshOnce(deps: TokenRefreshDeps): Promise<RefreshedTokens> {
  const auth = await deps.openAuthStore();
  const stored = await auth.get('refreshToken');
  const refreshToken =
    (typeof stored === 'string' && stored !== '' ? stored : null) ?? deps.tokens.getRefreshToken();
  if (!refreshToken) throw new Error('No refresh token available');

  const answer = await deps.requestRefresh(refreshToken);
  if (!answer.access_token) throw new Error('token refresh: no access token in the answer');
  const next: RefreshedTokens = {
    accessToken: answer.access_token,
    refreshToken: answer.refresh_token || refreshToken,
    expiresAt: deps.now() + (answer.expires_in ?? DEFAULT_EXPIRES_IN_S) * 1000,
  };

  deps.tokens.setTokens(next.accessToken, next.refreshToken);
  await auth.set('accessToken', next.accessToken);
  await auth.set('refreshToken', next.refreshToken);
  await auth.set('expiresAt', next.expiresAt);
  await auth.save();
  return next;
}

// Answers a refresher that runs at most one refresh at a time: callers that arrive while one
// runs share its result, success or failure.
export function createTokenRefresher(deps: TokenRefreshDeps): () => Promise<RefreshedTokens> {
  let running: Promise<RefreshedTokens> | null = null;
  return () => {
    if (!running) {
      running = refreshOnce(deps).finally(() => {
        running = null;
      });
    }
    return running;
  };
}
