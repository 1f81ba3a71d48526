// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { MemoryRouter, Route, Routes, useLocation } from 'react-router';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { EventHandler } from '../../services/events';
import { NotificationBell } from './NotificationBell';
import { BriefingCacheContext } from './openEntry';
import { fakeService, record } from './testing';

const handlers = vi.hoisted(() => new Map<string, EventHandler>());
vi.mock('../../services/events', () => ({
  listen: (name: string, handler: EventHandler) => {
    handlers.set(name, handler);
    return Promise.resolve(() => handlers.delete(name));
  },
}));

function Where() {
  const location = useLocation();
  return <span data-testid="where">{location.pathname + location.search}</span>;
}

function renderBell(fake: ReturnType<typeof fakeService>, cache = vi.fn()) {
  render(
    <BriefingCacheContext.Provider value={cache}>
      <MemoryRouter>
        <NotificationBell service={fake.service} />
        <Routes>
          <Route path="*" element={<Where />} />
        </Routes>
      </MemoryRouter>
    </BriefingCacheContext.Provider>,
  );
  return cache;
}

afterEach(() => {
  cleanup();
  handlers.clear();
});

describe('NotificationBell', () => {
  it('shows the unread count and follows "notification-stored"', async () => {
    const fake = fakeService([record('a'), record('b', { isRead: true })]);
    renderBell(fake);
    const bell = screen.getByTestId('notification-bell');
    await waitFor(() => expect(bell.getAttribute('aria-label')).toBe('1 unread notifications'));
    expect(screen.getByTestId('unread-badge').textContent).toBe('1');

    act(() =>
      handlers.get('notification-stored')!({ event: 'x', id: 1, payload: { unread_count: 120 } }),
    );
    expect(screen.getByTestId('unread-badge').textContent).toBe('99+');
    act(() =>
      handlers.get('notification-stored')!({ event: 'x', id: 2, payload: { unread_count: 0 } }),
    );
    expect(screen.queryByTestId('unread-badge')).toBeNull();
    expect(bell.getAttribute('aria-label')).toBe('Notifications');
  });

  it('opens the 30 newest, marks a picked entry read and goes to its route', async () => {
    const fake = fakeService([
      record('a', { actionUrl: '/action-items?filter=overdue' }),
      record('b', {
        category: 'briefing',
        metadata: '{not json',
        actionUrl: '/action-items?briefing=restore',
      }),
    ]);
    vi.spyOn(console, 'error').mockImplementation(() => {});
    renderBell(fake);
    await waitFor(() => expect(screen.getByTestId('unread-badge').textContent).toBe('2'));

    fireEvent.click(screen.getByTestId('notification-bell'));
    await waitFor(() => expect(screen.getAllByTestId('panel-entry')).toHaveLength(2));
    expect(fake.calls).toContain('getAll 30');
    fireEvent.click(screen.getAllByTestId('panel-entry')[0]!);
    await waitFor(() => expect(screen.getByTestId('unread-badge').textContent).toBe('1'));
    expect(screen.getByTestId('where').textContent).toBe('/action-items?filter=overdue');
    expect(screen.queryByTestId('notification-panel')).toBeNull();

    // Bad briefing metadata is logged; the entry still opens and turns read.
    fireEvent.click(screen.getByTestId('notification-bell'));
    await waitFor(() => expect(screen.getAllByTestId('panel-entry')).toHaveLength(2));
    fireEvent.click(screen.getAllByTestId('panel-entry')[1]!);
    await waitFor(() => expect(screen.queryByTestId('unread-badge')).toBeNull());
    expect(screen.getByTestId('where').textContent).toBe('/action-items?briefing=restore');
    expect(console.error).toHaveBeenCalledWith(
      '[NotificationPanel] Failed to parse briefing metadata:',
      expect.anything(),
    );
  });

  it('hands briefing metadata to the cache, and never leaves the interface', async () => {
    const fake = fakeService([
      record('a', { isRead: true, actionUrl: 'https://example.com/' }),
      record('b', { isRead: true, category: 'briefing', metadata: '{"mode":"triage"}' }),
    ]);
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const cache = renderBell(fake);
    fireEvent.click(screen.getByTestId('notification-bell'));
    await waitFor(() => expect(screen.getAllByTestId('panel-entry')).toHaveLength(2));
    fireEvent.click(screen.getAllByTestId('panel-entry')[0]!);
    expect(screen.getByTestId('where').textContent).toBe('/');

    fireEvent.click(screen.getByTestId('notification-bell'));
    await waitFor(() => expect(screen.getAllByTestId('panel-entry')).toHaveLength(2));
    fireEvent.click(screen.getAllByTestId('panel-entry')[1]!);
    expect(cache).toHaveBeenCalledWith({ mode: 'triage' });
    // Read entries invoke nothing.
    expect(fake.calls.filter((call) => call.startsWith('markRead'))).toEqual([]);
  });

  it('"Mark all read" clears the badge; "View all" goes to the page', async () => {
    const fake = fakeService([record('a'), record('b')]);
    renderBell(fake);
    fireEvent.click(screen.getByTestId('notification-bell'));
    fireEvent.click(await screen.findByText('Mark all read'));
    await waitFor(() => expect(screen.queryByTestId('unread-badge')).toBeNull());
    expect(screen.queryByTestId('unread-dot')).toBeNull();
    fireEvent.click(screen.getByText('View all notifications'));
    expect(screen.getByTestId('where').textContent).toBe('/notifications');
  });
});
