// @vitest-environment jsdom
import { act, render, renderHook, waitFor } from '@testing-library/react';
import type { ReactNode } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { createPageGuard, framesOf, isIgnored, PageErrorClient, parsePageDsn } from './pageErrors';
import { scrub, scrubValue } from './scrub';
import { TelemetryProvider, useTelemetry } from './TelemetryProvider';

const exception = (type: string, value: string, frames: string[] = []) => ({
  exception: { type, value, frames },
});

describe('page guard', () => {
  it('lets 3 per key and 20 in all through, never extension frames', () => {
    const allow = createPageGuard();
    const same = Array.from({ length: 4 }, () => allow(exception('TypeError', 'x is undefined')));
    expect(same).toEqual([true, true, true, false]);
    // Values agreeing in their first 120 characters share one count.
    const long = 'a'.repeat(120);
    expect([1, 2, 3, 4].map((i) => allow(exception('E', `${long}${i}`)))).toEqual([
      true,
      true,
      true,
      false,
    ]);
    expect(allow(exception('E', 'ext', ['chrome-extension://abc/content.js']))).toBe(false);
    let sent = 6;
    for (let i = 0; sent < 20; i++) if (allow({ message: `m${i}` })) sent++;
    expect(allow({ message: 'one more' })).toBe(false);
  });

  it('ignores the resize-observer texts and reads frames from a stack', () => {
    expect(isIgnored(exception('Error', 'ResizeObserver loop limit exceeded'))).toBe(true);
    expect(isIgnored({ message: 'other' })).toBe(false);
    expect(
      framesOf(
        'Error: x\n    at f (http://127.0.0.1:1/assets/a.js?v=1:2:3)\n    at g (moz-extension://id/b.js:1:1)',
      ),
    ).toEqual(['moz-extension://id/b.js', 'http://127.0.0.1:1/assets/a.js?v=1']);
  });
});

describe('page error client', () => {
  it('sends only while live, scrubbed and without queries', async () => {
    const fetch = vi.fn(async () => new Response('{}', { status: 200 }));
    const client = new PageErrorClient('http://abc123@127.0.0.1:4300/7', {
      fetch,
      location: () => 'http://127.0.0.1:5000/?token=session-secret',
      newId: () => 'f'.repeat(32),
    });
    expect(await client.captureException(new Error('before consent'))).toBe(false);
    client.start();
    expect(await client.captureException(new Error('Authorization: Bearer abc.def'))).toBe(true);
    client.close();
    expect(await client.captureException(new Error('after'))).toBe(false);
    expect(fetch).toHaveBeenCalledTimes(1);
    const [url, init] = fetch.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe('http://127.0.0.1:4300/api/7/envelope/?sentry_version=7&sentry_key=abc123');
    const body = String(init.body);
    expect(body).not.toContain('session-secret');
    expect(body).not.toContain('abc.def');
    expect(body).toContain('murnavel@1.5.19');
  });

  it('parses DSNs', () => {
    expect(parsePageDsn('https://k1@o1.ingest.test/42')?.envelopeUrl).toBe(
      'https://o1.ingest.test/api/42/envelope/?sentry_version=7&sentry_key=k1',
    );
    expect(parsePageDsn('')).toBeNull();
    expect(parsePageDsn('https://o1.ingest.test/42')).toBeNull();
  });
});

describe('scrubber', () => {
  it.each([
    ['Authorization: Bearer abc.def', 'Authorization: [redacted]'],
    ['call with bearer xyz123', 'call with Bearer [redacted]'],
    ['https://a.test/cb?code=123&state=ok', 'https://a.test/cb?code=[redacted]&state=ok'],
    ['key sk-abcdefghijklmnop1234', 'key [redacted]'],
    ['plain words stay', 'plain words stay'],
  ])('%s', (input, output) => expect(scrub(input)).toBe(output));

  it('redacts whole values of secret keys', () => {
    expect(scrubValue({ token: 'x', nested: [{ password: 'p', note: 'n' }] })).toEqual({
      token: '[redacted]',
      nested: [{ password: '[redacted]', note: 'n' }],
    });
  });
});

describe('useTelemetry', () => {
  it('refuses use outside its holder', () => {
    const spy = vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => renderHook(() => useTelemetry())).toThrow(
      'useTelemetry must be used within a TelemetryProvider',
    );
    spy.mockRestore();
  });

  it('reads the status, enables, and starts the page client with consent', async () => {
    let enabled = false;
    const invoke = vi.fn(async (command: string) => {
      if (command === 'telemetry_enable') enabled = true;
      if (command === 'telemetry_get_status') {
        return {
          enabled,
          installation_id: 'i',
          include_debug_events: false,
          queue_stats: { total: 0, synced: 0, unsynced: 0, errors: 0, oldest_event: null },
        };
      }
      if (command === 'telemetry_get_settings') return { enabled, include_debug_events: false };
      if (command === 'telemetry_track_error') throw 'boom';
      return null;
    });
    const errors = new PageErrorClient('http://k@127.0.0.1:1/1', { fetch: vi.fn() });
    const wrapper = ({ children }: { children: ReactNode }) => (
      <TelemetryProvider invoke={invoke} errors={errors}>
        {children}
      </TelemetryProvider>
    );
    const { result } = renderHook(() => useTelemetry(), { wrapper });
    await waitFor(() => expect(result.current.isLoading).toBe(false));
    expect(result.current.isEnabled).toBe(false);
    expect(errors.isLive()).toBe(false);
    await act(() => result.current.enable());
    expect(result.current.isEnabled).toBe(true);
    expect(errors.isLive()).toBe(true);
    await act(() => result.current.trackError('x', 'm'));
    expect(invoke).toHaveBeenCalledWith('telemetry_track_error', {
      errorType: 'x',
      message: 'm',
      component: null,
      errorCode: null,
      context: null,
    });
    render(<div />);
  });
});
