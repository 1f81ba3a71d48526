// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import type { i18n as I18n } from 'i18next';
import { I18nextProvider } from 'react-i18next';
import { MemoryRouter, Route, Routes, useLocation } from 'react-router';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { EventHandler } from '../../services/events';
import { NotificationBell } from './NotificationBell';
import { NotificationsPage } from './NotificationsPage';
import { BriefingCacheContext } from './openEntry';
import { fakeService, record, testI18n } from './testing';

// Every listener of each event, as the bridge keeps them.
const handlers = vi.hoisted(() => new Map<string, Set<EventHandler>>());
vi.mock('../../services/events', () => ({
  listen: (name: string, handler: EventHandler) => {
    const set = handlers.get(name) ?? new Set<EventHandler>();
    set.add(handler);
    handlers.set(name, set);
    return Promise.resolve(() => set.delete(handler));
  },
}));

let eventId = 0;
function emitStored(unreadCount: number) {
  act(() => {
    for (const handler of handlers.get('notification-stored') ?? []) {
      handler({
        event: 'notification-stored',
        id: ++eventId,
        payload: { unread_count: unreadCount },
      });
    }
  });
}

function Where() {
  const location = useLocation();
  return <span data-testid="where">{location.pathname + location.search}</span>;
}

function renderBell(
  fake: ReturnType<typeof fakeService>,
  cache = vi.fn(),
  { i18n = testI18n(), withPage = false }: { i18n?: I18n; withPage?: boolean } = {},
) {
  render(
    <I18nextProvider i18n={i18n}>
      <BriefingCacheContext.Provider value={cache}>
        <MemoryRouter>
          <NotificationBell service={fake.service} />
          {withPage && <NotificationsPage service={fake.service} />}
          <Routes>
            <Route path="*" element={<Where />} />
          </Routes>
        </MemoryRouter>
      </BriefingCacheContext.Provider>
    </I18nextProvider>,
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

    emitStored(120);
    expect(screen.getByTestId('unread-badge').textContent).toBe('99+');
    emitStored(0);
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

  it('follows changes made on the page, as the native side reports them', async () => {
    const fake = fakeService([record('a'), record('b'), record('c', { isRead: true })], (count) =>
      emitStored(count),
    );
    renderBell(fake, vi.fn(), { withPage: true });
    await waitFor(() => expect(screen.getByTestId('unread-badge').textContent).toBe('2'));
    await waitFor(() => expect(screen.getAllByTestId('page-entry')).toHaveLength(3));

    fireEvent.click(screen.getAllByLabelText('Delete notification')[0]!);
    await waitFor(() => expect(screen.getByTestId('unread-badge').textContent).toBe('1'));
    fireEvent.click(screen.getAllByTestId('page-entry')[0]!.querySelector('.entry')!);
    await waitFor(() => expect(screen.queryByTestId('unread-badge')).toBeNull());
    expect(screen.getByTestId('notification-bell').getAttribute('aria-label')).toBe(
      'Notifications',
    );
  });

  it('speaks the interface language', async () => {
    const fake = fakeService([record('a')]);
    renderBell(fake, vi.fn(), { i18n: testI18n('de') });
    const bell = screen.getByTestId('notification-bell');
    await waitFor(() =>
      expect(bell.getAttribute('aria-label')).toBe('1 ungelesene Benachrichtigungen'),
    );
    fireEvent.click(bell);
    const panel = screen.getByTestId('notification-panel');
    expect(panel.getAttribute('role')).toBe('dialog');
    expect(panel.getAttribute('aria-label')).toBe('Benachrichtigungen');
    expect(screen.getByLabelText('Wird geladen…').getAttribute('role')).toBe('status');
    await waitFor(() => expect(screen.getAllByTestId('panel-entry')).toHaveLength(1));
    expect(panel.textContent).toContain('Alle als gelesen markieren');
    expect(panel.textContent).toContain('Alle Benachrichtigungen anzeigen');
    expect(panel.textContent).toContain('vor 5 Min.');
  });

  it('announces its drop-down and gives the focus back when it closes', async () => {
    const fake = fakeService([]);
    renderBell(fake);
    const bell = screen.getByTestId('notification-bell');
    expect(bell.getAttribute('aria-haspopup')).toBe('dialog');
    fireEvent.click(bell);
    expect(bell.getAttribute('aria-expanded')).toBe('true');
    await screen.findByText('No notifications yet');
    (document.activeElement as HTMLElement | null)?.blur();

    fireEvent.keyDown(document, { key: 'Escape' });
    expect(screen.queryByTestId('notification-panel')).toBeNull();
    expect(document.activeElement).toBe(bell);

    // A click elsewhere leaves the focus where it went.
    fireEvent.click(bell);
    const elsewhere = document.createElement('button');
    document.body.append(elsewhere);
    elsewhere.focus();
    fireEvent.mouseDown(elsewhere);
    expect(screen.queryByTestId('notification-panel')).toBeNull();
    expect(document.activeElement).toBe(elsewhere);
    elsewhere.remove();
  });
});
