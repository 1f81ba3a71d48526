// @vitest-environment jsdom
import { renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { SummaryService } from './types';

const handlers = new Map<string, (event: { payload: unknown }) => void>();
vi.mock('../../services/events', () => ({
  listen: vi.fn(async (name: string, handler: (event: { payload: unknown }) => void) => {
    handlers.set(name, handler);
    return () => handlers.delete(name);
  }),
  emit: vi.fn(async () => {}),
}));
const toasts: Array<{ title: string; options: { action?: { onClick: () => void } } }> = [];
vi.mock('sonner', () => ({
  toast: { success: (title: string, options: never) => toasts.push({ title, options }) },
}));

const { useSummaryPollerHost } = await import('./useSummaryPollerHost');

afterEach(() => {
  vi.useRealTimers();
  handlers.clear();
  toasts.length = 0;
});

describe('useSummaryPollerHost', () => {
  it('polls a finalised meeting and announces its notes with a way to open them', async () => {
    vi.useFakeTimers();
    const service = {
      get: vi.fn(async () => ({ status: 'completed', data: { markdown: '# Notes' } })),
    } as unknown as SummaryService;
    const props = {
      setMeetingStatus: vi.fn(),
      currentMeetingId: () => null,
      refreshMeetings: vi.fn(),
      openMeeting: vi.fn(),
      service: () => service,
      isMeetingPrivate: () => true,
      emit: vi.fn(),
    };
    const { result, unmount } = renderHook(() => useSummaryPollerHost(props));
    await vi.waitFor(() => expect(handlers.has('finalization-complete')).toBe(true));
    handlers.get('finalization-complete')!({ payload: { success: true, meeting_id: 'm7' } });
    await vi.advanceTimersByTimeAsync(500);
    expect(result.current.isPolling('m7')).toBe(true);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(result.current.isPolling('m7')).toBe(false);
    expect(toasts.map((t) => t.title)).toEqual(['summary.notesReady']);
    toasts[0]!.options.action!.onClick();
    expect(props.openMeeting).toHaveBeenCalledWith('m7');
    expect(props.emit).toHaveBeenCalledWith('summary-generation-complete', { meeting_id: 'm7' });
    expect(props.setMeetingStatus).toHaveBeenLastCalledWith('m7', 'ready');
    unmount();
    await vi.waitFor(() => expect(handlers.has('finalization-complete')).toBe(false));
  });
});
