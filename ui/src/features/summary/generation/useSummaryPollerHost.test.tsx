// @vitest-environment jsdom
import { renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { SummaryService } from '../types';

const handlers = new Map<string, (event: { payload: unknown }) => void>();
vi.mock('../../../services/events', () => ({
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

const indexed: string[] = [];
vi.mock('../../assistant/pageService', () => ({
  pageRagService: () => ({
    chunkMeeting: async (id: string) => void indexed.push(`chunk ${id}`),
    embedMeeting: async (id: string) => {
      indexed.push(`embed ${id}`);
      return { meetingId: id, successCount: 1, failureCount: 0 };
    },
  }),
}));

const { openSummaryUndoWindow, useSummaryPollerHost } = await import('./useSummaryPollerHost');

afterEach(() => {
  vi.useRealTimers();
  handlers.clear();
  toasts.length = 0;
  indexed.length = 0;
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
    // The finished meeting is indexed for questions on the assistant's route.
    await vi.waitFor(() => expect(indexed).toEqual(['chunk m7', 'embed m7']));
    unmount();
    await vi.waitFor(() => expect(handlers.has('finalization-complete')).toBe(false));
  });

  it('opens the undo window of a meeting only while a host is mounted', () => {
    const props = {
      setMeetingStatus: vi.fn(),
      currentMeetingId: () => null,
      refreshMeetings: vi.fn(),
      openMeeting: vi.fn(),
    };
    expect(openSummaryUndoWindow('m1', 1_000)).toBe(false);
    const { result, unmount } = renderHook(() => useSummaryPollerHost(props));
    expect(openSummaryUndoWindow('m1', 1_000)).toBe(true);
    expect(result.current.getUndoTimer('m1')).toBe(1_000);
    unmount();
    expect(openSummaryUndoWindow('m1', 2_000)).toBe(false);
  });
});
