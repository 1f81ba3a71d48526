import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeFetch, type Step } from '../testing/fakeFetch';
import { BackendHealth } from './backendHealth';

function setup(steps: Step[]) {
  const fake = fakeFetch(steps);
  const health = new BackendHealth({
    baseUrl: 'https://backend.test/',
    fetch: fake.fetch,
    now: () => Date.now(),
  });
  return { health, calls: fake.calls };
}

const ok: Step = { status: 200, body: '{"status":"ok"}' };

beforeEach(() => {
  vi.useFakeTimers({ now: 100_000 });
});

afterEach(() => {
  vi.useRealTimers();
});

describe('BackendHealth', () => {
  it('asks /health at the backend root without credentials', async () => {
    const { health, calls } = setup([ok]);
    await expect(health.check()).resolves.toBe(true);
    expect(calls[0]?.url).toBe('https://backend.test/health');
    expect(calls[0]?.init.headers).toBeUndefined();
  });

  it('answers the cached flag within 30 s, and asks again after', async () => {
    const { health, calls } = setup([{ status: 503 }, ok]);
    await expect(health.check()).resolves.toBe(false);
    await vi.advanceTimersByTimeAsync(29_999);
    await expect(health.check()).resolves.toBe(false);
    expect(calls).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    await expect(health.check()).resolves.toBe(true);
    expect(calls).toHaveLength(2);
  });

  it('force always asks', async () => {
    const { health, calls } = setup([ok, { status: 500 }]);
    await health.check(true);
    await expect(health.check(true)).resolves.toBe(false);
    expect(calls).toHaveLength(2);
  });

  it.each<[string, Step]>([
    ['a 404', { status: 404 }],
    ['a network failure', { throws: new TypeError('Failed to fetch') }],
    ['a time-out', 'hang'],
  ])('%s is unhealthy', async (_name, step) => {
    const { health } = setup([step]);
    const answer = health.check();
    await vi.advanceTimersByTimeAsync(5_000);
    await expect(answer).resolves.toBe(false);
    expect(health.isHealthy()).toBe(false);
  });

  it('a mark sets the flag and counts as a check', async () => {
    const { health, calls } = setup([ok]);
    expect(health.isHealthy()).toBe(true);
    health.mark(false);
    await expect(health.check()).resolves.toBe(false);
    expect(calls).toHaveLength(0);
  });
});
