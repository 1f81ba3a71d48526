import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  AUTO_PAUSE_NOTIFICATION,
  AutoPauseController,
  isMeaningful,
  STALL_WARNING,
  validateAutoPauseSettings,
} from './autoPause';
import type { PausedState } from '../service';

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2026-03-02T10:00:00Z'));
});
afterEach(() => {
  vi.useRealTimers();
});

function controller(
  settings: Record<string, unknown>,
  options: { speechSecondsAgo?: number | null; paused?: PausedState | null } = {},
) {
  const log: string[] = [];
  const warnings: unknown[] = [];
  const notifications: unknown[] = [];
  const stops: string[] = [];
  const c = new AutoPauseController(
    settings,
    {
      showBanner: () => log.push('show'),
      hideBanner: () => log.push('hide'),
      tick: (left) => log.push(`tick ${left}`),
      pause: async () => {
        log.push('pause');
      },
      stop: (reason) => stops.push(reason),
      resume: async () => {
        log.push('resume');
      },
    },
    {
      now: () => Date.now(),
      secondsSinceLastSpeech: async () => options.speechSecondsAgo ?? null,
      emitWarning: (payload) => warnings.push(payload),
      showNotification: async (n) => {
        notifications.push(n);
      },
      getPausedState: async () => options.paused ?? null,
      log: { info: () => {}, warn: () => {} },
    },
  );
  return { c, log, warnings, notifications, stops };
}

describe('auto-pause settings and activity', () => {
  it('validates the settings', () => {
    expect(validateAutoPauseSettings({})).toEqual({
      enabled: false,
      timeoutMinutes: 3,
      pausedTimeoutMinutes: 30,
      useAppHeuristic: false,
    });
    expect(
      validateAutoPauseSettings({ enabled: true, timeout_minutes: 500, paused_timeout_minutes: 5 }),
    ).toMatchObject({ enabled: true, timeoutMinutes: 99, pausedTimeoutMinutes: 99 });
    expect(
      validateAutoPauseSettings({ timeout_minutes: 0, paused_timeout_minutes: 0 }),
    ).toMatchObject({ timeoutMinutes: 3, pausedTimeoutMinutes: 30 });
  });

  it.each([
    [{ text: 'two words', confidence: 0.9 }, true],
    [{ text: 'two words' }, true],
    [{ text: 'word', confidence: 0.9 }, false],
    [{ text: 'two words', confidence: 0.2 }, false],
    [{ text: 'two words', is_partial: true }, false],
    [{ text: '   ' }, false],
  ])('%o meaningful: %s', (update, expected) => {
    expect(isMeaningful(update)).toBe(expected);
  });
});

describe('auto-pause controller', () => {
  it('pauses after the time-out with a ten second countdown', async () => {
    const { c, log, notifications } = controller({ enabled: true, timeout_minutes: 1 });
    c.startMonitoring();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(log).toEqual(['show', 'tick 10']);
    expect(notifications).toEqual([AUTO_PAUSE_NOTIFICATION]);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(log.slice(-3)).toEqual(['tick 0', 'hide', 'pause']);
    c.stopMonitoring();
  });

  it('lets recent speech postpone a pause three time-outs at most, with one stall warning', async () => {
    const { c, log, warnings } = controller(
      { enabled: true, timeout_minutes: 1 },
      { speechSecondsAgo: 5 },
    );
    c.startMonitoring();
    await vi.advanceTimersByTimeAsync(60_000 + 3 * 60_000 - 10_000);
    expect(log).toEqual([]);
    expect(warnings).toEqual([{ error: STALL_WARNING, recoverable: true }]);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(log).toEqual(['show', 'tick 10']);
    expect(warnings).toHaveLength(1);
    c.stopMonitoring();
  });

  it('counts a meaningful transcript as activity and dismisses the banner', async () => {
    const { c, log } = controller({ enabled: true, timeout_minutes: 1 });
    c.startMonitoring();
    await vi.advanceTimersByTimeAsync(50_000);
    c.onTranscriptUpdate({ text: 'hi', confidence: 0.9 });
    c.onTranscriptUpdate({ text: 'still talking', confidence: 0.2 });
    await vi.advanceTimersByTimeAsync(10_000);
    expect(log).toEqual(['show', 'tick 10']);
    c.onTranscriptUpdate({ text: 'still talking', confidence: 0.9 });
    expect(log.at(-1)).toBe('hide');
    await vi.advanceTimersByTimeAsync(20_000);
    expect(log).not.toContain('pause');
    c.stopMonitoring();
  });

  it('stops a recording paused past its time-out, also after a relaunch', async () => {
    const { c, stops } = controller({ enabled: true, paused_timeout_minutes: 30 });
    c.startMonitoring();
    c.onRecordingPaused();
    await vi.advanceTimersByTimeAsync(30 * 60_000);
    expect(stops).toEqual(['paused_timeout']);

    const fortyAgo = { meeting_id: 'm1', paused_at: Date.now() - 40 * 60_000 };
    const relaunched = controller(
      { enabled: true, paused_timeout_minutes: 30 },
      { paused: fortyAgo },
    );
    expect(await relaunched.c.syncPausedState('m1', true)).toEqual({
      synced: true,
      shouldStop: true,
    });
    expect(await relaunched.c.syncPausedState('other', true)).toEqual({
      synced: false,
      shouldStop: false,
    });

    const tenAgo = { meeting_id: 'm1', paused_at: Date.now() - 10 * 60_000 };
    const early = controller({ enabled: true, paused_timeout_minutes: 30 }, { paused: tenAgo });
    expect(await early.c.syncPausedState('m1', true)).toEqual({ synced: true, shouldStop: false });
    await vi.advanceTimersByTimeAsync(20 * 60_000 - 1);
    expect(early.stops).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(early.stops).toEqual(['paused_timeout']);
  });

  it('stops 45 s after the meeting released the microphone unless it comes back', async () => {
    const { c, stops } = controller({ enabled: true, timeout_minutes: 99 });
    c.startMonitoring();
    c.onMeetingAudioEnded();
    await vi.advanceTimersByTimeAsync(30_000);
    c.onMeetingAudioResumed();
    await vi.advanceTimersByTimeAsync(30_000);
    expect(stops).toEqual([]);
    c.onMeetingAudioEnded();
    await vi.advanceTimersByTimeAsync(45_000);
    expect(stops).toEqual(['meeting_ended']);
    c.stopMonitoring();
  });

  it('does nothing while disabled', async () => {
    const { c, log, stops } = controller({ enabled: false, timeout_minutes: 1 });
    c.startMonitoring();
    c.onMeetingAudioEnded();
    await vi.advanceTimersByTimeAsync(10 * 60_000);
    expect(log).toEqual([]);
    expect(stops).toEqual([]);
  });
});
