// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { I18nextProvider } from 'react-i18next';
import { MemoryRouter } from 'react-router';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createI18n } from '../../session/i18n';
import type { EventHandler } from '../../services/events';
import { NotificationsPage } from './NotificationsPage';
import { fakeService, record } from './testing';

const handlers = vi.hoisted(() => new Map<string, EventHandler>());
vi.mock('../../services/events', () => ({
  listen: (name: string, handler: EventHandler) => {
    handlers.set(name, handler);
    return Promise.resolve(() => handlers.delete(name));
  },
}));

const i18n = createI18n({
  storedLanguage: () => 'en',
  storeLanguage: () => {},
  browserLanguage: () => null,
  setDocumentLanguage: () => {},
});

function renderPage(fake: ReturnType<typeof fakeService>) {
  render(
    <I18nextProvider i18n={i18n}>
      <MemoryRouter>
        <NotificationsPage service={fake.service} />
      </MemoryRouter>
    </I18nextProvider>,
  );
}

const titles = () => screen.queryAllByTestId('page-entry').map((row) => row.textContent ?? '');

afterEach(() => {
  cleanup();
  handlers.clear();
});

describe('NotificationsPage', () => {
  it('filters by category, with an empty text per filter', async () => {
    const fake = fakeService([
      record('a', { category: 'recording' }),
      record('b', { category: 'mystery' }),
    ]);
    renderPage(fake);
    // Queries by label: a role query walks the whole accessibility tree and is slow here.
    expect(screen.getByLabelText('Loading…').getAttribute('role')).toBe('status');
    await waitFor(() => expect(titles()).toHaveLength(2));
    expect(fake.calls).toContain('getAll 100');
    expect(screen.getByLabelText('Filter by category').getAttribute('role')).toBe('group');
    fireEvent.click(screen.getByText('Recording'));
    expect(titles()).toEqual([expect.stringContaining('Title a')]);
    fireEvent.click(screen.getByText('System'));
    expect(screen.getByText('No notifications in this category')).toBeTruthy();
    fireEvent.click(screen.getByText('All'));
    expect(titles()).toHaveLength(2);
  });

  it('marks read, deletes one or all, and reloads on "notification-stored"', async () => {
    const fake = fakeService([record('a'), record('b')]);
    renderPage(fake);
    await waitFor(() => expect(titles()).toHaveLength(2));
    fireEvent.click(screen.getAllByTestId('page-entry')[0]!.querySelector('.entry')!);
    await waitFor(() => expect(screen.getAllByTestId('unread-dot')).toHaveLength(1));
    fireEvent.click(screen.getAllByLabelText('Delete notification')[1]!);
    await waitFor(() => expect(titles()).toHaveLength(1));
    expect(screen.queryByText('Mark all read')).toBeNull();

    fake.add(record('c'));
    act(() =>
      handlers.get('notification-stored')!({ event: 'x', id: 1, payload: { unread_count: 1 } }),
    );
    await waitFor(() => expect(titles()[0]).toContain('Title c'));

    fireEvent.click(screen.getByText('Delete all'));
    await waitFor(() => expect(screen.getByText('No notifications yet')).toBeTruthy());
    expect(fake.calls).toEqual(expect.arrayContaining(['markRead a', 'delete b', 'deleteAll']));
  });
});
