import { describe, expect, it } from 'vitest';
import { fakeFetch, headersOf, type Step } from '../testing/fakeFetch';
import { createAccountRefresh } from './accountRefresh';

function setup(step: Step, access: string | null = 'old-access') {
  const fake = fakeFetch([step]);
  const refresh = createAccountRefresh({
    accountServiceUrl: 'https://accounts.test',
    clientApiKey: 'client-key',
    tokens: { getAccessToken: () => access },
    fetch: fake.fetch,
  });
  return { refresh, calls: fake.calls };
}

describe('account token refresh', () => {
  it('posts the refresh token and reads the new pair from meta', async () => {
    const body = JSON.stringify({
      meta: { access_token: 'a2', refresh_token: 'r2', expires_in: 900 },
    });
    const { refresh, calls } = setup({ status: 200, body });
    await expect(refresh('r1')).resolves.toEqual({
      access_token: 'a2',
      refresh_token: 'r2',
      expires_in: 900,
    });
    const [call] = calls;
    expect(call?.url).toBe('https://accounts.test/auth/refresh');
    expect(call?.init.method).toBe('POST');
    expect(call?.init.body).toBe('{"refresh_token":"r1"}');
    const headers = headersOf(call);
    expect(headers['Authorization']).toBe('Bearer old-access');
    expect(headers['x-api-key']).toBe('client-key');
    expect(headers['X-Request-ID']).toMatch(/^req_[0-9a-z]+_[0-9a-z]{6}$/);
  });

  it('leaves out what the answer lacks, and the Authorization header without a token', async () => {
    const { refresh, calls } = setup({ status: 200, body: '{"meta":{"access_token":"a2"}}' }, null);
    await expect(refresh('r1')).resolves.toEqual({
      access_token: 'a2',
      refresh_token: null,
      expires_in: null,
    });
    expect(headersOf(calls[0])).not.toHaveProperty('Authorization');
  });

  it('fails on a refused refresh', async () => {
    const { refresh } = setup({ status: 401, body: '{"errors":[{"code":"token_expired"}]}' });
    await expect(refresh('r1')).rejects.toThrow('token refresh: HTTP 401');
  });
});
