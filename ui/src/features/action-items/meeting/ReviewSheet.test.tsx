// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { I18nextProvider } from 'react-i18next';
import { afterEach, describe, expect, it, vi } from 'vitest';

import type { EventHandler } from '../../../services/events';
import { testI18n } from '../../notifications/testing';
import { ActionItemsProvider } from '../ActionItemsProvider';
import { ReviewSheet } from './ReviewSheet';
import type { ActionItemService, ReviewBatch } from '../types';

const notices = vi.hoisted(() => ({ success: vi.fn(), error: vi.fn() }));
vi.mock('../../../components/Toaster', () => ({ notify: notices }));

const batch: ReviewBatch = {
  meetingId: 'm1',
  count: 3,
  items: [
    { id: 'a', text: 'Send the deck', priority: 'high' },
    { id: 'b', text: 'Book the room', priority: 'medium' },
    { id: 'c', text: 'Call the vendor', priority: 'low' },
  ],
};

async function open(service: Partial<ActionItemService>, review: ReviewBatch = batch) {
  const handlers = new Map<string, EventHandler>();
  const full = {
    getAll: vi.fn(async () => []),
    getOpenCount: vi.fn(async () => 0),
    getBriefingMode: vi.fn(async () => 'game_plan'),
    setPriority: vi.fn(async () => {}),
    acceptReviewed: vi.fn(async () => {}),
    ...service,
  } as unknown as ActionItemService;
  render(
    <I18nextProvider i18n={testI18n()}>
      <ActionItemsProvider
        service={full}
        listen={async (name, handler) => {
          handlers.set(name, handler);
          return () => {};
        }}
        navigate={() => {}}
      >
        <ReviewSheet />
      </ActionItemsProvider>
    </I18nextProvider>,
  );
  await act(async () => {});
  act(() =>
    handlers.get('action-items-extracted')?.({
      event: 'action-items-extracted',
      id: 1,
      payload: review,
    }),
  );
  return full;
}

describe('ReviewSheet', () => {
  afterEach(() => {
    cleanup();
    notices.success.mockReset();
    notices.error.mockReset();
  });

  it('keeps the selected items with their chosen priorities', async () => {
    const service = await open({});
    expect(screen.getByText('Murna found 3 action items')).toBeTruthy();
    fireEvent.click(screen.getByLabelText('Call the vendor'));
    fireEvent.click(screen.getAllByTitle('Decrease priority')[1]!);
    await act(async () => {
      fireEvent.click(screen.getByText('Keep 2 Items'));
    });
    expect(service.acceptReviewed).toHaveBeenCalledWith({
      meetingId: 'm1',
      itemsToKeep: ['a', 'b'],
      reviewItemIds: ['a', 'b', 'c'],
    });
    expect(service.setPriority).toHaveBeenCalledWith('a', 'high');
    expect(service.setPriority).toHaveBeenCalledWith('b', 'low');
    expect(notices.success).toHaveBeenCalledWith('2 action items saved');
    expect(screen.queryByTestId('action-items-review')).toBeNull();
  });

  it('stays open when saving fails, and an empty batch cannot be kept', async () => {
    await open({
      acceptReviewed: vi.fn(async () => {
        throw new Error('down');
      }),
    });
    await act(async () => {
      fireEvent.click(screen.getByText('Keep 3 Items'));
    });
    expect(notices.error).toHaveBeenCalledWith('Failed to save action items');
    expect(screen.getByTestId('action-items-review')).toBeTruthy();
    cleanup();
    await open({}, { meetingId: 'm2', items: [], count: 0 });
    expect((screen.getByText('Keep 0 Items') as HTMLButtonElement).disabled).toBe(true);
  });
});
