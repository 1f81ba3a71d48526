// A scripted fetch for tests: each call takes the next step (a response or an error to
// throw, or a "hang" that only ends when the request is aborted) and is recorded.
export interface RecordedCall {
  url: string;
  init: RequestInit;
  at: number;
}

export interface Answer {
  status: number;
  statusText?: string;
  body?: string;
  headers?: Record<string, string>;
}

export type Step = Answer | { throws: unknown } | 'hang';

export interface FakeFetch {
  fetch: typeof fetch;
  calls: RecordedCall[];
}

function respond(step: Answer): Response {
  const bodyless = step.status === 204 || step.status === 304;
  return new Response(bodyless ? null : (step.body ?? ''), {
    status: step.status,
    statusText: step.statusText ?? '',
    headers: step.headers,
  });
}

export function fakeFetch(steps: Step[]): FakeFetch {
  const calls: RecordedCall[] = [];
  const queue = [...steps];
  const fetchFn = (input: RequestInfo | URL, init: RequestInit = {}): Promise<Response> => {
    calls.push({ url: String(input), init, at: Date.now() });
    const step = queue.shift();
    if (step === undefined) return Promise.reject(new Error('fake fetch: no step left'));
    if (step === 'hang') {
      return new Promise((_, reject) => {
        init.signal?.addEventListener('abort', () =>
          reject(new DOMException('The operation was aborted.', 'AbortError')),
        );
      });
    }
    if ('throws' in step) return Promise.reject(step.throws);
    return Promise.resolve(respond(step));
  };
  return { fetch: fetchFn as typeof fetch, calls };
}

export function headersOf(call: RecordedCall | undefined): Record<string, string> {
  return { ...((call?.init.headers as Record<string, string> | undefined) ?? {}) };
}
