import { afterEach, describe, expect, it, vi } from 'vitest';
import { fakeFetch, headersOf, type Step } from '../../testing/fakeFetch';
import { createTokenStore, memoryStorage } from '../tokenStore';
import { createAccountClient, createPromptClient, registerWithPromptService } from './client';
import { AccountServiceError, buildQuery, createRequester, describeFailure } from './request';
import { parseUser } from './user';

const JSON_API = { 'content-type': 'application/vnd.api+json' };
const json = (status: number, body: unknown, statusText = ''): Step => ({
  status,
  statusText,
  body: JSON.stringify(body),
  headers: JSON_API,
});

function setup(steps: Step[], access: string | null = null) {
  const fake = fakeFetch(steps);
  const tokens = createTokenStore('key', memoryStorage());
  if (access) tokens.setTokens(access, 'refresh');
  const deps = { baseUrl: 'https://accounts.test', clientApiKey: 'key', tokens, fetch: fake.fetch };
  return { fake, tokens, account: createAccountClient(deps), prompts: createPromptClient(deps) };
}

const user = (attributes: Record<string, unknown> = {}) => ({
  id: 7,
  type: 'user',
  attributes: { email: 'a@b.test', unique_id: 'u-7', ...attributes },
});

afterEach(() => vi.useRealTimers());

describe('a failed answer', () => {
  it.each([
    [
      'an errors object with detail and no code',
      422,
      '',
      { errors: [{ detail: 'Email is invalid', source: { pointer: '/data/attributes/email' } }] },
      { code: 'validation_error', message: 'Email is invalid', source: '/data/attributes/email' },
    ],
    [
      'an errors object with a numeric code and a title',
      400,
      '',
      { errors: [{ code: 106, title: 'Unconfirmed' }] },
      { code: '106', message: 'Unconfirmed' },
    ],
    [
      'an errors object with neither',
      400,
      '',
      { errors: [{}] },
      { code: 'validation_error', message: 'Request failed' },
    ],
    [
      'an array of texts',
      422,
      '',
      { errors: ['Email taken', 'Password short'] },
      { code: 'validation_error', message: 'Email taken, Password short' },
    ],
    [
      'success false',
      400,
      '',
      { success: false, errors: 'nope' },
      { code: 'validation_error', message: 'nope' },
    ],
    [
      'an error and a message',
      403,
      'Forbidden',
      { error: 'forbidden', message: 'Not yours' },
      { code: 'forbidden', message: 'Not yours' },
    ],
    [
      'a 401 without a body',
      401,
      'Unauthorized',
      undefined,
      { code: 'unauthorized', message: 'Unauthorized' },
    ],
    [
      'a 429 without a body or status text',
      429,
      '',
      undefined,
      { code: 'rate_limit_exceeded', message: 'Request failed' },
    ],
    ['an unlisted status', 418, 'Teapot', {}, { code: 'internal_error', message: 'Teapot' }],
  ])('%s', (_name, status, statusText, body, expected) => {
    expect(describeFailure(status, statusText, body)).toEqual(expected);
  });
});

describe('every request', () => {
  it('sends the key, a request id, JSON and the token only when one is stored', async () => {
    const { fake, account } = setup([json(200, { data: user() }), json(200, { data: user() })]);
    await account.validateToken();
    const headers = headersOf(fake.calls[0]);
    expect(headers['x-api-key']).toBe('key');
    expect(headers['Accept']).toBe('application/json');
    expect(headers['X-Request-ID']).toMatch(/^req_[0-9a-z]+_[0-9a-z]{6}$/);
    expect(headers).not.toHaveProperty('Authorization');
    expect(fake.calls[0]?.init.body).toBeUndefined();
  });

  it('answers an empty object for 204 and for an answer that is not JSON', async () => {
    const requester = createRequester({
      baseUrl: 'https://x.test',
      clientApiKey: '',
      tokens: { getAccessToken: () => 't' },
      fetch: fakeFetch([{ status: 204 }, { status: 200, body: 'ok' }]).fetch,
    });
    await expect(requester('/a', { method: 'DELETE' })).resolves.toEqual({});
    await expect(requester('/b')).resolves.toEqual({});
  });

  it('skips absent query values and repeats arrays with []', () => {
    expect(buildQuery({ a: 'x y', b: undefined, c: null, ids: [1, 2] })).toBe(
      '?a=x+y&ids%5B%5D=1&ids%5B%5D=2',
    );
    expect(buildQuery({})).toBe('');
  });

  it('fails with timeout and status 408 after 30 s, and network_error with status 0', async () => {
    vi.useFakeTimers();
    const { account } = setup(['hang']);
    const pending = account.validateToken().catch((error: unknown) => error);
    await vi.advanceTimersByTimeAsync(30_000);
    const timeout = (await pending) as AccountServiceError;
    expect([timeout.code, timeout.message, timeout.status]).toEqual([
      'timeout',
      'Request timed out',
      408,
    ]);

    const offline = setup([{ throws: new TypeError('Failed to fetch') }]);
    const network = (await offline.account
      .validateToken()
      .catch((e: unknown) => e)) as AccountServiceError;
    expect([network.code, network.message, network.status]).toEqual([
      'network_error',
      'Failed to fetch',
      0,
    ]);
  });
});

describe('account operations', () => {
  it.each([
    [
      'meta.auth',
      { auth: { access_token: 'a', refresh_token: 'r', expires_in: 60 } },
      ['a', 'r', 60],
    ],
    ['meta itself', { access_token: 'a', refresh_token: 'r', expires_in: 60 }, ['a', 'r', 60]],
    ['only meta.token', { token: 'a' }, ['a', undefined, undefined]],
  ])(
    'sign-in reads the tokens from %s and stores them',
    async (_name, meta, [access, refresh, expiresIn]) => {
      const { account, tokens, fake } = setup([json(200, { data: user(), meta })]);
      const result = await account.signIn('a@b.test', 'pw');
      expect([result.accessToken, result.refreshToken, result.expiresIn]).toEqual([
        access,
        refresh,
        expiresIn,
      ]);
      expect(tokens.getAccessToken()).toBe(access);
      expect(tokens.getRefreshToken()).toBe(refresh ?? null);
      expect(fake.calls[0]?.init.body).toBe('{"email":"a@b.test","password":"pw"}');
    },
  );

  it('sign-up sends the confirmation target and stores a token only when one came', async () => {
    const { account, tokens, fake } = setup([
      json(200, { data: user(), meta: { message: 'Check mail' } }),
    ]);
    const answer = await account.signUp({
      email: 'a@b.test',
      password: 'pw',
      passwordConfirmation: 'pw',
      uid: 'a@b.test',
      confirmSuccessUrl: 'murnavel://email-confirmed',
    });
    expect(answer.accessToken).toBeUndefined();
    expect(answer.message).toBe('Check mail');
    expect(tokens.getAccessToken()).toBeNull();
    expect(JSON.parse(String(fake.calls[0]?.init.body))).toEqual({
      confirm_success_url: 'murnavel://email-confirmed',
      user: { email: 'a@b.test', password: 'pw', password_confirmation: 'pw', uid: 'a@b.test' },
    });
  });

  it('sign-out clears the tokens only after the service agreed', async () => {
    const { account, tokens } = setup([json(500, {}), json(200, {})], 'access');
    await expect(account.signOut()).rejects.toBeInstanceOf(AccountServiceError);
    expect(tokens.getAccessToken()).toBe('access');
    await account.signOut();
    expect(tokens.getAccessToken()).toBeNull();
  });

  it('refreshes with the refresh token and reads the new pair from meta', async () => {
    const { account, fake } = setup(
      [
        json(200, { meta: { access_token: 'a2', refresh_token: 'r2', expires_in: 900 } }),
        json(200, { meta: { access_token: 'a3' } }),
      ],
      'old',
    );
    expect(await account.refreshToken('r1')).toEqual({
      accessToken: 'a2',
      refreshToken: 'r2',
      expiresIn: 900,
    });
    expect(fake.calls[0]?.url).toBe('https://accounts.test/auth/refresh');
    expect(fake.calls[0]?.init.method).toBe('POST');
    expect(fake.calls[0]?.init.body).toBe('{"refresh_token":"r1"}');
    expect(headersOf(fake.calls[0])['Authorization']).toBe('Bearer old');
    expect(await account.refreshToken('r2')).toEqual({
      accessToken: 'a3',
      refreshToken: undefined,
      expiresIn: undefined,
    });
  });

  it('reads the code request and sends the current user include list', async () => {
    const { account, fake } = setup([
      json(200, { data: { attributes: { status: 'sent', email_hint: 'a***', expires_in: 600 } } }),
      json(200, { data: user() }),
    ]);
    expect(await account.requestPasswordOtp('a@b.test')).toEqual({
      status: 'sent',
      emailHint: 'a***',
      expiresIn: 600,
      message: undefined,
    });
    await account.getCurrentUser();
    expect(fake.calls[1]?.url).toBe(
      'https://accounts.test/auth/validate_token?include=role%2Cuser_avatar%2Cuser_profile',
    );
  });
});

describe('user records', () => {
  it('fill the defaults and resolve included relationships', () => {
    const parsed = parseUser({
      data: {
        ...user({ role_id: 2 }),
        relationships: { user_profile: { data: { id: '9', type: 'profile' } } },
      },
      included: [{ id: '9', type: 'profile', attributes: { payload: { theme: 'dark' } } }],
    });
    expect(parsed).toMatchObject({
      id: '7',
      uniqueId: 'u-7',
      roleId: '2',
      provider: 'email',
      uid: 'a@b.test',
      status: 'active',
      name: '',
    });
    expect(parsed.confirmedAt).toBeUndefined();
    expect(parsed.profile).toEqual({ id: '9', payload: { theme: 'dark' } });
  });
});

describe('registration with the prompt service', () => {
  const who = { uniqueId: 'u-7', email: 'a@b.test', name: '' };
  it.each([
    ['succeeds at once', [json(201, {})], { ok: true }, 1],
    ['counts 409 as registered', [json(409, {})], { ok: true }, 1],
    ['counts 422 as registered', [json(422, {})], { ok: true }, 1],
    ['retries a 503 once', [json(503, {}), json(201, {})], { ok: true }, 2],
    [
      'retries a network failure once, then reports it',
      [{ throws: new TypeError('down') }, { throws: new TypeError('down') }],
      { ok: false, status: undefined, message: 'down' },
      2,
    ],
    [
      'reports a 403 without retrying',
      [json(403, { message: 'no' }, 'Forbidden')],
      { ok: false, status: 403, message: 'no' },
      1,
    ],
  ] as const)('%s', async (_name, steps, outcome, calls) => {
    const { prompts, fake } = setup([...steps]);
    expect(await registerWithPromptService(prompts, who)).toEqual(outcome);
    expect(fake.calls).toHaveLength(calls);
    expect(fake.calls[0]?.url).toBe('https://accounts.test/identities/u-7/register');
    expect(JSON.parse(String(fake.calls[0]?.init.body))).toEqual({
      user: { email: 'a@b.test', name: 'a@b.test' },
    });
  });
});
