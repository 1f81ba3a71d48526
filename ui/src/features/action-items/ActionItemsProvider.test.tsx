// @vitest-environment jsdom
import { act, cleanup, render } from '@testing-library/react';
import { useContext } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import type { EventHandler } from '../../services/events';
import { BriefingCacheContext } from '../notifications';
import {
  ActionItemsProvider,
  EXTRACTION_TIMEOUT_MS,
  useActionItemsContext,
  type ActionItemsValue,
} from './ActionItemsProvider';
import type { ActionItemService } from './types';

const toasts = vi.hoisted(() => ({ success: vi.fn(), warning: vi.fn() }));
vi.mock('sonner', () => ({ toast: toasts }));

function fakeService(mode = 'game_plan'): ActionItemService {
  return {
    getAll: vi.fn(async () => []),
    getOpenCount: vi.fn(async () => 3),
    getBriefingMode: vi.fn(async () => mode),
    setBriefingMode: vi.fn(async () => {}),
    extract: vi.fn(async () => {}),
  } as unknown as ActionItemService;
}

function mount(service: ActionItemService) {
  const handlers = new Map<string, EventHandler>();
  const listen = vi.fn(async (name: string, handler: EventHandler) => {
    handlers.set(name, handler);
    return () => handlers.delete(name);
  });
  const navigate = vi.fn();
  const seen: { value: ActionItemsValue | null; cache: ((b: unknown) => void) | null } = {
    value: null,
    cache: null,
  };
  function Probe() {
    seen.value = useActionItemsContext();
    seen.cache = useContext(BriefingCacheContext);
    return null;
  }
  render(
    <ActionItemsProvider service={service} listen={listen} navigate={navigate}>
      <Probe />
    </ActionItemsProvider>,
  );
  const emit = (name: string, payload: unknown) =>
    act(() => handlers.get(name)?.({ event: name, id: 1, payload }));
  return { seen, emit, navigate };
}

const flush = () => act(async () => {});

describe('ActionItemsProvider', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
    toasts.success.mockReset();
    toasts.warning.mockReset();
  });

  it('loads, and stores "triage" back as the game plan', async () => {
    const service = fakeService('triage');
    const { seen } = mount(service);
    expect(seen.value!.isLoading).toBe(true);
    await flush();
    expect(seen.value!.isLoading).toBe(false);
    expect(seen.value!.openCount).toBe(3);
    expect(seen.value!.activeBriefingMode).toBe('game_plan');
    expect(service.setBriefingMode).toHaveBeenCalledWith('game_plan');
  });

  it('shows extraction for at most 60 seconds', async () => {
    const { seen, emit } = mount(fakeService());
    await flush();
    emit('action-items-extraction-ready', { meeting_id: 'm' });
    expect(seen.value!.isExtracting).toBe(true);
    act(() => vi.advanceTimersByTime(EXTRACTION_TIMEOUT_MS - 1));
    emit('cloud-action-items-extraction-started', { meeting_id: 'm' });
    act(() => vi.advanceTimersByTime(EXTRACTION_TIMEOUT_MS - 1));
    expect(seen.value!.isExtracting).toBe(true);
    act(() => vi.advanceTimersByTime(1));
    expect(seen.value!.isExtracting).toBe(false);
  });

  it('opens the review with a toast only when something was found', async () => {
    const { seen, emit, navigate } = mount(fakeService());
    await flush();
    emit('action-items-extraction-ready', {});
    emit('action-items-extracted', { meetingId: 'm', items: [], count: 0 });
    expect(seen.value!.isExtracting).toBe(false);
    expect(seen.value!.pendingReview).toEqual({ meetingId: 'm', items: [], count: 0 });
    expect(toasts.success).not.toHaveBeenCalled();
    emit('action-items-extracted', {
      meetingId: 'm',
      items: [{ id: 'a', text: 't', priority: 'low' }],
      count: 1,
    });
    expect(toasts.success).toHaveBeenCalledWith(
      'Found 1 action item',
      expect.objectContaining({ duration: 5000 }),
    );
    toasts.success.mock.calls[0]![1].action.onClick();
    expect(navigate).toHaveBeenCalledWith('/action-items');
  });

  it('announces due items and caches briefings from events and entries', async () => {
    const { seen, emit } = mount(fakeService());
    await flush();
    emit('action-items-due-reminder', { overdue: 0, due_today: 0 });
    expect(toasts.warning).not.toHaveBeenCalled();
    emit('action-items-due-reminder', { overdue: 2, due_today: 0 });
    expect(toasts.warning).toHaveBeenCalledWith(
      'Action items: 2 overdue',
      expect.objectContaining({ duration: 8000 }),
    );
    emit('daily-briefing-ready', { mode: 'themes', greeting: 'Hi', analysis: null });
    expect(seen.value!.activeBriefingMode).toBe('themes');
    act(() => seen.cache!({ mode: 'game_plan', greeting: 'Hey', analysis: { type: 'game_plan' } }));
    expect(seen.value!.briefingCache['game_plan']?.analysis).toBeNull();
    act(() => seen.value!.clearBriefingCache());
    expect(seen.value!.briefingCache).toEqual({});
  });

  it('extracts after a cloud summary', async () => {
    const service = fakeService();
    const { emit } = mount(service);
    await flush();
    emit('summary-completed', { source: 'local', meeting_id: 'm' });
    expect(service.extract).not.toHaveBeenCalled();
    emit('summary-completed', { source: 'cloud', meeting_id: 'm' });
    expect(service.extract).toHaveBeenCalledWith('m');
  });
});
