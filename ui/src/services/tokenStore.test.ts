import { describe, expect, it, vi } from 'vitest';
import { createTokenStore, memoryStorage, type TokenStorage } from './tokenStore';

describe('token store', () => {
  it('keeps the pair under keys named after the client key', () => {
    const storage = memoryStorage();
    const tokens = createTokenStore('pk_1', storage);
    tokens.setTokens('access-1', 'refresh-1');
    expect(storage.getItem('quorveth_pk_1_access_token')).toBe('access-1');
    expect(storage.getItem('quorveth_pk_1_refresh_token')).toBe('refresh-1');
  });

  it('keeps the refresh token when a pair comes without one', () => {
    const tokens = createTokenStore('k', memoryStorage());
    tokens.setTokens('access-1', 'refresh-1');
    tokens.setTokens('access-2');
    expect([tokens.getAccessToken(), tokens.getRefreshToken()]).toEqual(['access-2', 'refresh-1']);
    tokens.clear();
    expect([tokens.getAccessToken(), tokens.getRefreshToken()]).toEqual([null, null]);
  });

  it('logs a storage failure instead of throwing', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const failing: TokenStorage = {
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => {
        throw new Error('quota');
      },
      removeItem: () => {},
    };
    const tokens = createTokenStore('k', failing);
    expect(() => tokens.setTokens('a', 'r')).not.toThrow();
    expect(warn).toHaveBeenCalledWith('[quorveth] Unable to store tokens');
    expect(tokens.getAccessToken()).toBeNull();
  });
});
