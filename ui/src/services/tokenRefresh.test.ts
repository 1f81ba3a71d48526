import { describe, expect, it, vi } from 'vitest';
import { createTokenRefresher, type RefreshAnswer } from './tokenRefresh';
import { createTokenStore, memoryStorage } from './tokenStore';

function setup({
  stored = {} as Record<string, unknown>,
  storeRefresh = null as string | null,
  answer = { access_token: 'access-2' } as RefreshAnswer | Error,
} = {}) {
  const file = new Map<string, unknown>(Object.entries(stored));
  const save = vi.fn(async () => {});
  const auth = {
    get: async (key: string) => file.get(key) ?? null,
    set: async (key: string, value: unknown) => {
      file.set(key, value);
    },
    save,
  };
  const tokens = createTokenStore('k', memoryStorage());
  if (storeRefresh) tokens.setTokens('access-1', storeRefresh);
  const requestRefresh = vi.fn(async (_refreshToken: string) => {
    if (answer instanceof Error) throw answer;
    return answer;
  });
  const refresh = createTokenRefresher({
    openAuthStore: async () => auth,
    tokens,
    requestRefresh,
    now: () => 1_000_000,
  });
  return { refresh, file, save, tokens, requestRefresh };
}

describe('token refresh', () => {
  it('writes the new pair to the token store and auth.json and saves it', async () => {
    const { refresh, file, save, tokens, requestRefresh } = setup({
      stored: { refreshToken: 'refresh-file' },
      storeRefresh: 'refresh-store',
      answer: { access_token: 'access-2', refresh_token: 'refresh-2', expires_in: 60 },
    });
    const result = await refresh();

    expect(requestRefresh).toHaveBeenCalledWith('refresh-file');
    const expected = { accessToken: 'access-2', refreshToken: 'refresh-2', expiresAt: 1_060_000 };
    expect(result).toEqual(expected);
    expect(Object.fromEntries(file)).toEqual(expected);
    expect(save).toHaveBeenCalledTimes(1);
    expect([tokens.getAccessToken(), tokens.getRefreshToken()]).toEqual(['access-2', 'refresh-2']);
  });

  it('falls back to the stored refresh token, keeps it, and defaults the lifetime to an hour', async () => {
    const { refresh, requestRefresh } = setup({ storeRefresh: 'refresh-store' });
    await expect(refresh()).resolves.toEqual({
      accessToken: 'access-2',
      refreshToken: 'refresh-store',
      expiresAt: 1_000_000 + 3_600_000,
    });
    expect(requestRefresh).toHaveBeenCalledWith('refresh-store');
  });

  it('fails without a refresh token and sends nothing', async () => {
    const { refresh, requestRefresh } = setup();
    await expect(refresh()).rejects.toThrow('No refresh token available');
    expect(requestRefresh).not.toHaveBeenCalled();
  });

  it('leaves the stored tokens alone when the answer has no access token', async () => {
    const { refresh, tokens, save } = setup({
      storeRefresh: 'r',
      answer: { access_token: '' },
    });
    await expect(refresh()).rejects.toThrow('token refresh: no access token in the answer');
    expect(tokens.getAccessToken()).toBe('access-1');
    expect(save).not.toHaveBeenCalled();
  });

  it('shares one running refresh between callers, failure included, then runs anew', async () => {
    const { refresh, requestRefresh } = setup({ storeRefresh: 'r', answer: new Error('offline') });
    const results = await Promise.allSettled([refresh(), refresh(), refresh()]);
    expect(results.map((result) => result.status)).toEqual(['rejected', 'rejected', 'rejected']);
    expect(requestRefresh).toHaveBeenCalledTimes(1);
    await refresh().catch(() => {});
    expect(requestRefresh).toHaveBeenCalledTimes(2);
  });
});
