import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeFetch, headersOf, type Step } from '../testing/fakeFetch';
import { CloudApiError, errorDetail } from './cloudApiError';
import { CloudClient, type RequestOptions } from './cloudClient';
import { createTokenRefresher } from './tokenRefresh';

const json = (status: number, value: unknown, statusText = ''): Step => ({
  status,
  statusText,
  body: JSON.stringify(value),
});
const unavailable: Step = { status: 503, statusText: 'Service Unavailable', body: '' };

interface Setup {
  steps: Step[];
  token?: string | null;
  refresh?: () => Promise<{ accessToken: string }>;
}

function setup({ steps, token = 'token-1', refresh }: Setup) {
  const fake = fakeFetch(steps);
  const refreshAccessToken = vi.fn(refresh ?? (() => Promise.resolve({ accessToken: 'token-2' })));
  const client = new CloudClient({
    baseUrl: 'https://backend.test/',
    clientApiKey: 'client-key',
    tokens: { getAccessToken: () => token },
    refreshAccessToken,
    fetch: fake.fetch,
    sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
  });
  return { client, calls: fake.calls, refreshAccessToken };
}

type Outcome = { value: unknown } | { error: unknown };

async function settle(promise: Promise<unknown>): Promise<Outcome> {
  const outcome = promise.then(
    (value) => ({ value }),
    (error: unknown) => ({ error }),
  );
  await vi.runAllTimersAsync();
  return outcome;
}

function errorOf(outcome: Outcome): unknown {
  if (!('error' in outcome)) throw new Error(`expected a failure, got ${JSON.stringify(outcome)}`);
  return outcome.error;
}

beforeEach(() => {
  vi.useFakeTimers({ now: 0 });
});

afterEach(() => {
  vi.useRealTimers();
});

describe('CloudClient.request attempts', () => {
  const cases: Array<{
    name: string;
    steps: Step[];
    options?: RequestOptions;
    // Times of the attempts, in ms from the start.
    attemptsAt: number[];
    value?: unknown;
    status?: number;
  }> = [
    {
      name: '200 answers the body',
      steps: [json(200, { a: 1 })],
      attemptsAt: [0],
      value: { a: 1 },
    },
    { name: '204 answers nothing', steps: [{ status: 204 }], attemptsAt: [0], value: undefined },
    {
      name: '503 three times fails after waits of 1 s and 2 s',
      steps: [unavailable, unavailable, { ...unavailable, body: '{"detail":"third"}' }],
      attemptsAt: [0, 1000, 3000],
      status: 503,
    },
    {
      name: '500 then 200 answers the retry',
      steps: [{ status: 500, body: '' }, json(200, [1])],
      attemptsAt: [0, 1000],
      value: [1],
    },
    { name: '400 fails after one attempt', steps: [json(400, {})], attemptsAt: [0], status: 400 },
    { name: '404 fails after one attempt', steps: [json(404, {})], attemptsAt: [0], status: 404 },
    {
      name: 'network failures are retried like 5xx',
      steps: [
        { throws: new TypeError('Failed to fetch') },
        { throws: new TypeError('x') },
        json(200, 'ok'),
      ],
      attemptsAt: [0, 1000, 3000],
      value: 'ok',
    },
  ];

  it.each(cases)('$name', async ({ steps, options, attemptsAt, value, status }) => {
    const { client, calls } = setup({ steps });
    const outcome = await settle(client.request('/meetings', options));
    expect(calls.map((call) => call.at)).toEqual(attemptsAt);
    if (status === undefined) {
      expect(outcome).toEqual({ value });
    } else {
      const error = errorOf(outcome);
      expect(error).toBeInstanceOf(CloudApiError);
      expect((error as CloudApiError).status).toBe(status);
    }
  });

  it('fails with the last 503 of three', async () => {
    const { client } = setup({
      steps: [unavailable, unavailable, { ...unavailable, body: '{"detail":"third"}' }],
    });
    const error = errorOf(await settle(client.request('/meetings')));
    expect((error as CloudApiError).message).toBe('API Error 503: third');
  });

  it('fails with the network error after the last attempt', async () => {
    const failure = new TypeError('Failed to fetch');
    const { client, calls } = setup({
      steps: [{ throws: failure }, { throws: failure }, { throws: failure }],
    });
    expect(errorOf(await settle(client.request('/x')))).toBe(failure);
    expect(calls).toHaveLength(3);
  });

  it('does not retry an exception that is not a network failure', async () => {
    const failure = new RangeError('bad');
    const { client, calls } = setup({ steps: [{ throws: failure }] });
    expect(errorOf(await settle(client.request('/x')))).toBe(failure);
    expect(calls).toHaveLength(1);
  });

  it('fails a success body that is not JSON without retry', async () => {
    const { client, calls } = setup({ steps: [{ status: 200, body: '' }, json(200, 1)] });
    expect(errorOf(await settle(client.request('/x')))).toBeInstanceOf(SyntaxError);
    expect(calls).toHaveLength(1);
  });

  it('without an access token fails with 401 and sends nothing', async () => {
    const { client, calls } = setup({ steps: [], token: null });
    const error = errorOf(await settle(client.request('/x'))) as CloudApiError;
    expect([error.status, error.statusText, error.detail]).toEqual([
      401,
      'Unauthorized',
      'No access token available',
    ]);
    expect(calls).toHaveLength(0);
  });

  it('a time-out fails with status 0 and is not retried', async () => {
    const { client, calls } = setup({ steps: ['hang', json(200, 1)] });
    const promise = client.request('/meetings/m1', {
      method: 'POST',
      params: { a: 1 },
      timeoutMs: 5_000,
    });
    const error = errorOf(await settle(promise)) as CloudApiError;
    expect(error).toBeInstanceOf(CloudApiError);
    expect([error.status, error.statusText, error.detail]).toEqual([
      0,
      'Timeout',
      'Request timed out after 5000ms: POST /meetings/m1',
    ]);
    expect(calls).toHaveLength(1);
  });

  it('times out after 30 s by default', async () => {
    const { client } = setup({ steps: ['hang'] });
    let failure: unknown = null;
    client.request('/slow').catch((error: unknown) => {
      failure = error;
    });
    await vi.advanceTimersByTimeAsync(29_999);
    expect(failure).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect((failure as CloudApiError | null)?.detail).toBe(
      'Request timed out after 30000ms: GET /slow',
    );
  });
});

describe('CloudClient.request token refresh', () => {
  it('a 401 refreshes once and repeats the request 1 s later with the new token', async () => {
    const { client, calls, refreshAccessToken } = setup({
      steps: [json(401, { detail: 'expired' }), json(200, { ok: true })],
    });
    expect(await settle(client.request('/me'))).toEqual({ value: { ok: true } });
    expect(refreshAccessToken).toHaveBeenCalledTimes(1);
    expect(calls.map((call) => [call.at, headersOf(call)['Authorization']])).toEqual([
      [0, 'Bearer token-1'],
      [1000, 'Bearer token-2'],
    ]);
  });

  it('a second 401 fails without another refresh', async () => {
    const { client, calls, refreshAccessToken } = setup({
      steps: [json(401, {}, 'Unauthorized'), json(401, { detail: 'still' }), json(200, 1)],
    });
    const error = errorOf(await settle(client.request('/me'))) as CloudApiError;
    expect([error.status, error.detail]).toEqual([401, 'still']);
    expect(refreshAccessToken).toHaveBeenCalledTimes(1);
    expect(calls).toHaveLength(2);
  });

  it('a failed refresh is logged and the 401 is the result', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { client, calls } = setup({
      steps: [json(401, { message: 'expired' }), json(200, 1)],
      refresh: () => Promise.reject(new Error('No refresh token available')),
    });
    const error = errorOf(await settle(client.request('/me'))) as CloudApiError;
    expect(error.message).toBe('API Error 401: expired');
    expect(calls).toHaveLength(1);
    expect(log).toHaveBeenCalledWith('[CloudClient] Token refresh failed:', expect.any(Error));
  });

  it('concurrent 401s share one refresh', async () => {
    const requestRefresh = vi.fn(() => Promise.resolve({ access_token: 'token-2' }));
    const refresher = createTokenRefresher({
      openAuthStore: () =>
        Promise.resolve({ get: async () => 'r1', set: async () => {}, save: async () => {} }),
      tokens: {
        getAccessToken: () => 'token-1',
        getRefreshToken: () => null,
        setTokens: () => {},
        clear: () => {},
      },
      requestRefresh,
      now: () => Date.now(),
    });
    const { client, calls } = setup({
      steps: [json(401, {}), json(401, {}), json(200, 'a'), json(200, 'b')],
      refresh: refresher,
    });
    const both = Promise.all([client.request('/a'), client.request('/b')]);
    expect(await settle(both)).toEqual({ value: ['a', 'b'] });
    expect(requestRefresh).toHaveBeenCalledTimes(1);
    expect(calls.slice(2).map((call) => headersOf(call)['Authorization'])).toEqual([
      'Bearer token-2',
      'Bearer token-2',
    ]);
  });
});

describe('CloudClient.request exchange', () => {
  it('sends the URL, headers and JSON body', async () => {
    const { client, calls } = setup({ steps: [json(200, {})] });
    await settle(
      client.request('/meetings', {
        method: 'POST',
        body: { title: 'Q3' },
        params: { limit: 10, archived: false, cursor: undefined, q: 'a b' },
      }),
    );
    const [call] = calls;
    expect(call?.url).toBe('https://backend.test/api/v1/meetings?limit=10&archived=false&q=a+b');
    expect(call?.init.method).toBe('POST');
    expect(call?.init.body).toBe('{"title":"Q3"}');
    expect(headersOf(call)).toEqual({
      Authorization: 'Bearer token-1',
      'Content-Type': 'application/json',
      'x-api-key': 'client-key',
    });
  });

  it('sends no body with GET and no "?" without parameters', async () => {
    const { client, calls } = setup({ steps: [json(200, {})] });
    await settle(
      client.request('/meetings', { body: { ignored: true }, params: { a: undefined } }),
    );
    expect(calls[0]?.url).toBe('https://backend.test/api/v1/meetings');
    expect(calls[0]?.init.method).toBe('GET');
    expect(calls[0]?.init.body).toBeUndefined();
  });
});

describe('errorDetail', () => {
  const cases: Array<[string, number, string, string, string]> = [
    ['object detail with a message text', 422, 'Unprocessable', '{"detail":{"message":"x"}}', 'x'],
    ['object detail without a message text', 422, 'U', '{"detail":{"code":7}}', '{"code":7}'],
    ['array detail as JSON text', 422, 'U', '{"detail":[{"loc":"a"}]}', '[{"loc":"a"}]'],
    ['detail text', 400, 'Bad Request', '{"detail":"y"}', 'y'],
    ['numeric detail as text', 400, 'Bad Request', '{"detail":5}', '5'],
    ['empty detail falls to message', 400, 'Bad Request', '{"detail":"","message":"z"}', 'z'],
    ['message only', 400, 'Bad Request', '{"message":"z"}', 'z'],
    ['other JSON body as text', 409, 'Conflict', '{"error":"dup"}', '{"error":"dup"}'],
    ['JSON null body as text', 409, 'Conflict', 'null', 'null'],
    ['body that is not JSON keeps the status text', 502, 'Bad Gateway', '<html>', 'Bad Gateway'],
    ['empty status text gives HTTP and the status', 502, '', '', 'HTTP 502'],
  ];

  it.each(cases)('%s', (_name, status, statusText, body, expected) => {
    expect(errorDetail(status, statusText, body)).toBe(expected);
  });

  it('names the error and its message', () => {
    const error = new CloudApiError(404, 'Not Found', 'Meeting not found');
    expect([error.name, error.message]).toEqual([
      'CloudApiError',
      'API Error 404: Meeting not found',
    ]);
  });
});
