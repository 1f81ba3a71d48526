import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { POLL_INTERVAL_MS, SummaryPoller, TIMEOUT_ERROR, onFinalizationComplete } from './poller';
import type { SummaryResponse, SummaryService } from '../types';

function bench(read: (meetingId: string) => Promise<SummaryResponse | null>, isPrivate = false) {
  const service = { get: vi.fn(read) } as unknown as SummaryService;
  const deps = {
    service: () => service,
    isMeetingPrivate: vi.fn(() => isPrivate),
    setMeetingStatus: vi.fn(),
    currentMeetingId: () => null,
    notifyNotesReady: vi.fn(),
    refreshMeetings: vi.fn(),
    emit: vi.fn(),
  };
  const poller = new SummaryPoller(deps);
  const callback = vi.fn();
  return { poller, deps, callback, service };
}

async function ticks(n: number) {
  for (let i = 0; i < n; i += 1) await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS);
}

describe('SummaryPoller', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('gives up with the time-out text on the 120th tick', async () => {
    const { poller, deps, callback } = bench(async () => ({ status: 'pending' }));
    poller.startSummaryPolling('m1', 'm1', callback);
    await ticks(119);
    expect(poller.isPolling('m1')).toBe(true);
    await ticks(1);
    expect(poller.isPolling('m1')).toBe(false);
    expect(callback).toHaveBeenLastCalledWith({ status: 'error', error: TIMEOUT_ERROR });
    expect(deps.setMeetingStatus).toHaveBeenLastCalledWith('m1', 'error');
  });

  it('ends after three failed reads in a row, and a success resets the count', async () => {
    const outcomes = ['fail', 'fail', 'ok', 'fail', 'fail', 'fail'];
    const { poller, callback } = bench(async () => {
      if (outcomes.shift() === 'fail') throw new Error('socket closed');
      return { status: 'pending' };
    });
    poller.startSummaryPolling('m1', 'm1', callback);
    await ticks(5);
    expect(poller.isPolling('m1')).toBe(true);
    await ticks(1);
    expect(poller.isPolling('m1')).toBe(false);
    expect(callback).toHaveBeenLastCalledWith({ status: 'error', error: 'socket closed' });
  });

  it('stops a private meeting quietly when it reads idle on the third tick', async () => {
    const { poller, deps, callback } = bench(async () => ({ status: 'idle' }), true);
    poller.startSummaryPolling('m1', 'm1', callback);
    await ticks(2);
    expect(poller.isPolling('m1')).toBe(true);
    await ticks(1);
    expect(poller.isPolling('m1')).toBe(false);
    expect(deps.notifyNotesReady).not.toHaveBeenCalled();
    expect(callback).toHaveBeenCalledTimes(2); // the first two idle answers only
    expect(deps.setMeetingStatus).toHaveBeenLastCalledWith('m1', 'complete');
  });

  it('keeps polling a meeting that is not private through idle answers', async () => {
    const { poller } = bench(async () => ({ status: 'idle' }), false);
    poller.startSummaryPolling('m1', 'm1', vi.fn());
    await ticks(5);
    expect(poller.isPolling('m1')).toBe(true);
  });

  it('announces a completed summary once', async () => {
    const answer = { status: 'completed', data: { markdown: 'x' } };
    const { poller, deps, callback } = bench(async () => answer);
    poller.startSummaryPolling('m1', 'm1', callback);
    await ticks(3);
    expect(callback).toHaveBeenCalledTimes(1);
    expect(callback).toHaveBeenCalledWith(answer);
    expect(deps.notifyNotesReady).toHaveBeenCalledTimes(1);
    expect(deps.emit).toHaveBeenCalledWith('summary-generation-complete', { meeting_id: 'm1' });
    expect(deps.setMeetingStatus).toHaveBeenLastCalledWith('m1', 'ready');
  });

  it('starts polling 500 ms after a successful finalization', async () => {
    const { poller } = bench(async () => ({ status: 'pending' }));
    onFinalizationComplete(poller, { success: false, meeting_id: 'm0' });
    onFinalizationComplete(poller, { success: true, meeting_id: 'm1' });
    await vi.advanceTimersByTimeAsync(499);
    expect(poller.isPolling('m1')).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(poller.isPolling('m1')).toBe(true);
    expect(poller.isPolling('m0')).toBe(false);
    expect(poller.getSummaryStatus('m1')).toBe('processing');
  });
});
