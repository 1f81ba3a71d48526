import { describe, expect, it } from 'vitest';
import { fakeFetch, headersOf, type Step } from '../testing/fakeFetch';
import { createInvoke } from './ipc';
import { windowLabelFrom } from './windowLabel';

function setup(steps: Step[], label = 'main') {
  const fake = fakeFetch(steps);
  return {
    invoke: createInvoke({ fetch: fake.fetch, windowLabel: () => label }),
    calls: fake.calls,
  };
}

describe('invoke', () => {
  it('posts the arguments to the command path for this window', async () => {
    const { invoke, calls } = setup([{ status: 200, body: '"0.1.0"' }], 'dictation-pill');
    await expect(invoke('plugin:store|get', { path: 'auth.json', key: 'user' })).resolves.toBe(
      '0.1.0',
    );
    const [call] = calls;
    expect(call?.url).toBe('/ipc/plugin%3Astore%7Cget');
    expect(call?.init.method).toBe('POST');
    expect(call?.init.credentials).toBe('same-origin');
    expect(call?.init.body).toBe('{"path":"auth.json","key":"user"}');
    expect(headersOf(call)).toEqual({
      'Content-Type': 'application/json',
      'X-Murnavel-Window': 'dictation-pill',
    });
  });

  it('sends an empty object without arguments', async () => {
    const { invoke, calls } = setup([{ status: 200, body: 'null' }]);
    await invoke('get_meetings');
    expect(calls[0]?.init.body).toBe('{}');
  });

  const outcomes: Array<[string, Step, { value: unknown } | { rejection: string }]> = [
    ['200 with a JSON object', { status: 200, body: '{"a":[1,2]}' }, { value: { a: [1, 2] } }],
    ['200 with null (unit)', { status: 200, body: 'null' }, { value: null }],
    ['200 with no body', { status: 200, body: '' }, { value: null }],
    [
      '200 that is not JSON',
      { status: 200, body: '<html>' },
      { rejection: 'IPC transport error: response is not JSON' },
    ],
    [
      '400 with the rejection string',
      { status: 400, body: '"Command foo not found"' },
      { rejection: 'Command foo not found' },
    ],
    ['400 with a raw text', { status: 400, body: 'bad' }, { rejection: 'bad' }],
    ['401', { status: 401, body: '' }, { rejection: 'IPC transport error: 401' }],
    ['403', { status: 403, body: '"x"' }, { rejection: 'IPC transport error: 403' }],
    ['500', { status: 500, body: '' }, { rejection: 'IPC transport error: 500' }],
    [
      'network failure',
      { throws: new TypeError('Failed to fetch') },
      { rejection: 'IPC transport error: Failed to fetch' },
    ],
  ];

  it.each(outcomes)('%s', async (_name, step, expected) => {
    const { invoke } = setup([step]);
    const outcome = await invoke('cmd').then(
      (value) => ({ value }),
      (rejection: unknown) => ({ rejection }),
    );
    expect(outcome).toEqual(expected);
  });
});

describe('windowLabelFrom', () => {
  it.each([
    ['', 'main'],
    ['?window=', 'main'],
    ['?token=abc', 'main'],
    ['?window=dictation-pill', 'dictation-pill'],
    ['?a=1&window=settings%20two', 'settings two'],
  ])('%j → %s', (search, label) => {
    expect(windowLabelFrom(search)).toBe(label);
  });
});
