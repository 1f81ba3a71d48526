// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { useEffect, type ReactNode } from 'react';
import { I18nextProvider } from 'react-i18next';
import { MemoryRouter, Route, Routes, useLocation } from 'react-router';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { TooltipProvider } from '../../components/Tooltip';
import type { EventHandler } from '../../services/events';
import { testI18n } from '../notifications/testing';
import { ActionItemsPage } from './page/ActionItemsPage';
import { ActionItemsProvider, useActionItemsContext } from './ActionItemsProvider';
import { BriefingContent } from './briefing/BriefingCard';
import { DashboardActionItems } from './page/DashboardActionItems';
import { MeetingActionItemsCount, useActionItemsTab } from './meeting/MeetingActionItems';
import type { ActionItem, ActionItemService, DailyBriefing } from './types';

const notices = vi.hoisted(() => ({ success: vi.fn(), error: vi.fn() }));
vi.mock('../../components/Toaster', () => ({ notify: notices }));
vi.mock('../library/SidebarProvider', () => ({
  useSidebar: () => ({ meetings: [{ id: 'm1', title: 'Budget review' }] }),
}));

const DAY = 86_400_000;
const stored = (daysAgo: number) =>
  new Date(Date.now() - daysAgo * DAY).toISOString().slice(0, 19).replace('T', ' ');

function item(id: string, overrides: Partial<ActionItem> = {}): ActionItem {
  return {
    id,
    meetingId: null,
    text: `Text ${id}`,
    isCompleted: false,
    isFlagged: false,
    priority: 'medium',
    sortOrder: 0,
    createdAt: stored(1),
    completedAt: null,
    updatedAt: stored(1),
    dueDate: null,
    ...overrides,
  };
}

function briefing(mode: string, analysis: DailyBriefing['analysis'], greeting = `Hello ${mode}`) {
  return {
    mode,
    greeting,
    sections: { overdueIds: [], dueTodayIds: [], staleIds: [], topPriorityIds: [] },
    analysis,
    generatedAt: '2026-05-14T08:00:00+00:00',
  } satisfies DailyBriefing;
}

function fakeService(items: ActionItem[], overrides: Partial<ActionItemService> = {}) {
  let list = items;
  return {
    getAll: vi.fn(async () => list),
    getOpenCount: vi.fn(async () => list.filter((i) => !i.isCompleted).length),
    getByMeeting: vi.fn(async (id: string) => list.filter((i) => i.meetingId === id)),
    getExtractedCount: vi.fn(async () => 0),
    getBriefingMode: vi.fn(async () => 'game_plan'),
    setBriefingMode: vi.fn(async () => {}),
    generateDailyBriefing: vi.fn(async () => null),
    add: vi.fn(async (input: { text: string }) => item('new', input)),
    scan: vi.fn(async () => {}),
    toggleCompleted: vi.fn(async () => {}),
    bulkComplete: vi.fn(async () => {}),
    bulkDelete: vi.fn(async (ids: string[]) => {
      list = list.filter((i) => !ids.includes(i.id));
    }),
    setPriority: vi.fn(async () => {}),
    ...overrides,
  } as unknown as ActionItemService & Record<string, ReturnType<typeof vi.fn>>;
}

const seen: { location: string; cache: ((briefing: DailyBriefing) => void) | null } = {
  location: '',
  cache: null,
};
function Where() {
  const location = useLocation();
  useEffect(() => {
    seen.location = location.pathname + location.search;
  });
  return null;
}

let handlers = new Map<string, EventHandler>();
function Seeder() {
  const { cacheBriefing } = useActionItemsContext();
  useEffect(() => {
    seen.cache = cacheBriefing;
  });
  return null;
}

// Screens open once the provider has loaded, as they do in the application.
function WhenLoaded({ children }: { children: ReactNode }) {
  return useActionItemsContext().isLoading ? null : children;
}

async function mount(service: ActionItemService, children: ReactNode, at = '/action-items') {
  handlers = new Map();
  render(
    <I18nextProvider i18n={testI18n()}>
      <MemoryRouter initialEntries={[at]}>
        <ActionItemsProvider
          service={service}
          listen={async (name, handler) => {
            handlers.set(name, handler);
            return () => {};
          }}
          navigate={() => {}}
        >
          <Seeder />
          <Where />
          <TooltipProvider>
            <Routes>
              <Route path="*" element={<WhenLoaded>{children}</WhenLoaded>} />
            </Routes>
          </TooltipProvider>
        </ActionItemsProvider>
      </MemoryRouter>
    </I18nextProvider>,
  );
  await act(async () => {});
}

afterEach(() => {
  cleanup();
  notices.success.mockReset();
  notices.error.mockReset();
});

describe('the action-items page', () => {
  it('reads its parameters once and takes them off the address', async () => {
    const service = fakeService([
      item('soon', { dueDate: new Date(Date.now() + 2 * DAY).toLocaleDateString('sv') }),
      item('later', { dueDate: new Date(Date.now() + 9 * DAY).toLocaleDateString('sv') }),
      item('done', { isCompleted: true }),
    ]);
    await mount(service, <ActionItemsPage />, '/action-items?filter=due-soon&briefing=restore');
    expect(seen.location).toBe('/action-items');
    const rows = screen.getAllByTestId('action-item-row').map((row) => row.dataset['item']);
    expect(rows).toEqual(['soon']);
    // briefing=restore opens the card, which starts the game plan once.
    expect(screen.getByTestId('briefing-content')).toBeTruthy();
    expect(screen.getByTestId('action-items-counts').textContent).toBe('2 open · 1 completed');
  });

  it('adds the trimmed text alone and reports a failed add', async () => {
    const service = fakeService([]);
    await mount(service, <ActionItemsPage />);
    screen.getByText('All clear');
    const input = screen.getByTestId('action-items-add');
    fireEvent.change(input, { target: { value: '   ' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(service.add).not.toHaveBeenCalled();
    fireEvent.change(input, { target: { value: '  Send the deck ' } });
    await act(async () => fireEvent.keyDown(input, { key: 'Enter' }));
    expect(service.add).toHaveBeenCalledWith({ text: 'Send the deck' });
    expect((input as HTMLInputElement).value).toBe('');
    service.add = vi.fn(async () => {
      throw new Error('down');
    });
    fireEvent.change(input, { target: { value: 'Again' } });
    await act(async () => fireEvent.keyDown(input, { key: 'Enter' }));
    expect(notices.error).toHaveBeenCalledWith('Failed to add action item');
  });

  it('sets medium when the item already has the pressed level', async () => {
    const service = fakeService([item('a', { priority: 'high' })]);
    await mount(service, <ActionItemsPage />);
    await act(async () => fireEvent.click(screen.getByTitle('Reset to medium')));
    expect(service.setPriority).toHaveBeenCalledWith('a', 'medium');
    await act(async () => fireEvent.click(screen.getByTitle('Set low priority')));
    expect(service.setPriority).toHaveBeenLastCalledWith('a', 'low');
  });
});

describe('the briefing content', () => {
  const items = [item('a'), item('b', { isCompleted: true }), item('c', { dueDate: '2030-01-01' })];
  const gamePlan = briefing('game_plan', {
    type: 'game_plan',
    doNow: [
      { id: 'a', summary: 'Do a', reason: 'because' },
      { id: 'b', summary: 'Do b', reason: 'done already' },
    ],
    schedule: [{ id: 'c', summary: 'Plan c', reason: 'dated' }],
    delegate: [],
    defer: [],
  });

  it('generates the active mode once, switches to a cached mode without a call, and a refresh drops the other modes', async () => {
    const themes = briefing('themes', { type: 'themes', clusters: [] });
    const service = fakeService(items, {
      generateDailyBriefing: vi.fn(async (mode?: string) =>
        mode === 'themes' ? themes : gamePlan,
      ),
    });
    await mount(service, <BriefingContent onReload={() => {}} />);
    expect(service.generateDailyBriefing).toHaveBeenCalledTimes(1);
    expect(service.generateDailyBriefing).toHaveBeenCalledWith('game_plan');
    // The completed entry leaves Do Now; the dated one leaves Schedule.
    expect(screen.getByText('Do Now (1)')).toBeTruthy();
    expect(screen.getByText('Schedule (0)')).toBeTruthy();
    expect(screen.queryByText('Do b')).toBeNull();

    await act(async () => seen.cache!(themes));
    await act(async () => fireEvent.click(screen.getByTestId('briefing-mode-game_plan')));
    expect(service.generateDailyBriefing).toHaveBeenCalledTimes(1);

    await act(async () => fireEvent.click(screen.getByTestId('briefing-mode-themes')));
    await act(async () => fireEvent.click(screen.getByTitle('Refresh briefing')));
    expect(service.generateDailyBriefing).toHaveBeenLastCalledWith('themes');
    // The game plan was dropped with the refresh, so choosing it generates it again.
    await act(async () => fireEvent.click(screen.getByTestId('briefing-mode-game_plan')));
    expect(service.generateDailyBriefing).toHaveBeenCalledTimes(3);
  });

  it('does not generate again after an empty answer while mounted', async () => {
    const service = fakeService(items);
    await mount(service, <BriefingContent onReload={() => {}} />);
    await act(async () => {});
    expect(service.generateDailyBriefing).toHaveBeenCalledTimes(1);
    expect(screen.getByText('Generating game plan...')).toBeTruthy();
  });

  it('shows a cluster by score, three rows and the rest folded', async () => {
    const cluster = ['p', 'q', 'r', 's', 't'];
    const clustered = [
      item('p', { priority: 'low' }),
      item('q', { priority: 'high' }),
      item('r'),
      item('s', { dueDate: '2000-01-01' }),
      item('t', { priority: 'low', createdAt: stored(40) }),
      item('gone', { isCompleted: true }),
    ];
    const themes = briefing('themes', {
      type: 'themes',
      clusters: [
        {
          theme: 'Launch',
          narrative: 'Ship it',
          items: cluster.map((id) => ({ id, summary: `Sum ${id}` })),
        },
        { theme: 'Closed', narrative: 'none', items: [{ id: 'gone', summary: 'x' }] },
      ],
    });
    const service = fakeService(clustered, { getBriefingMode: vi.fn(async () => 'themes') });
    await mount(service, <BriefingContent onReload={() => {}} />);
    await act(async () => seen.cache!(themes));
    const blocks = screen.getAllByTestId('theme-cluster');
    expect(blocks).toHaveLength(1);
    const texts = within(blocks[0]!)
      .getAllByTestId('briefing-row')
      .map((row) => row.textContent);
    expect(texts.map((text) => text!.slice(0, 5))).toEqual(['Sum s', 'Sum q', 'Sum t']);
    expect(screen.getByText('2 more items')).toBeTruthy();
  });

  it('lists stale items and deletes only those shown after asking', async () => {
    const old = Array.from({ length: 11 }, (_, i) => item(`o${i}`, { createdAt: stored(31 + i) }));
    const service = fakeService([...old, item('fresh', { createdAt: stored(29) })], {
      getBriefingMode: vi.fn(async () => 'stale'),
    });
    const reload = vi.fn();
    await mount(service, <BriefingContent onReload={reload} />);
    expect(service.generateDailyBriefing).not.toHaveBeenCalled();
    expect(screen.getByText('Stale Items (10)')).toBeTruthy();
    fireEvent.click(screen.getByText('Delete all'));
    expect(service.bulkDelete).not.toHaveBeenCalled();
    await act(async () => fireEvent.click(screen.getByText('Delete All')));
    const deleted = (service.bulkDelete as ReturnType<typeof vi.fn>).mock.calls[0]![0] as string[];
    expect(deleted).toHaveLength(10);
    expect(deleted).not.toContain('o0');
    expect(deleted).not.toContain('fresh');
    expect(reload).toHaveBeenCalled();
  });
});

describe('the home column', () => {
  it('shows seven of nine open items and a link with the number', async () => {
    const nine = Array.from({ length: 9 }, (_, i) => item(`h${i}`, { meetingId: i ? null : 'm9' }));
    await mount(fakeService(nine), <DashboardActionItems />, '/');
    expect(screen.getAllByTestId('dashboard-action-item')).toHaveLength(7);
    expect(screen.getByTestId('dashboard-view-all').textContent).toBe('View all 9 items');
    expect(screen.getByText('Untitled')).toBeTruthy();
    fireEvent.click(screen.getByRole('tab', { name: 'High' }));
    expect(screen.getByText('No high priority items')).toBeTruthy();
  });
});

describe("the meeting's tab", () => {
  function Tab({ onSlot }: { onSlot: (slot: ReturnType<typeof useActionItemsTab>) => void }) {
    const slot = useActionItemsTab(
      { id: 'm1', title: 'Budget review', created_at: '2026-03-07T10:00:00+00:00' },
      async (name, handler) => {
        handlers.set(`tab:${name}`, handler);
        return () => {};
      },
    );
    onSlot(slot);
    return (
      <>
        {slot.content}
        {slot.rescanButton}
      </>
    );
  }

  it('scans until the extracted event for its meeting, and copies its items', async () => {
    let slot: ReturnType<typeof useActionItemsTab> | null = null;
    const service = fakeService([]);
    await mount(service, <Tab onSlot={(s) => (slot = s)} />, '/meeting-details');
    expect(slot!.copyText).toBeUndefined();
    await act(async () => fireEvent.click(screen.getByTestId('rescan-transcript')));
    expect(service.scan).toHaveBeenCalledWith('m1');
    expect(screen.getByTestId('rescan-transcript').textContent).toBe('Scanning transcript...');

    const emit = (meetingId: string) =>
      act(async () =>
        handlers.get('tab:action-items-extracted')!({
          event: 'action-items-extracted',
          id: 1,
          payload: { meetingId, items: [], count: 0 },
        }),
      );
    await emit('other');
    expect(screen.getByTestId('rescan-transcript').textContent).toBe('Scanning transcript...');
    service.getByMeeting = vi.fn(async () => [
      item('x', { meetingId: 'm1', text: 'Send the deck', priority: 'high', isCompleted: true }),
      item('y', { meetingId: 'm1', text: 'Book the room' }),
    ]);
    await emit('m1');
    expect(screen.getByText('1 open · 1 completed')).toBeTruthy();
    expect(slot!.openCount).toBe(1);
    expect(slot!.copyText!().split('\n').slice(-2)).toEqual([
      '- [x] Send the deck (high)',
      '- [ ] Book the room',
    ]);
  });

  it('reports a failed scan and ends the running mark', async () => {
    const service = fakeService([], {
      scan: vi.fn(async () => {
        throw new Error('down');
      }),
    });
    await mount(service, <Tab onSlot={() => {}} />, '/meeting-details');
    await act(async () => fireEvent.click(screen.getByTestId('rescan-toolbar')));
    expect(notices.error).toHaveBeenCalledWith('Failed to scan for action items');
    expect(screen.getByTestId('rescan-transcript').textContent).toBe(
      'Re-scan transcript for action items',
    );
  });
});

describe("the meeting header's count", () => {
  it('counts open items, opens the sheet and reloads after a change there', async () => {
    const items = [
      item('a', { meetingId: 'm1', text: 'Send the deck' }),
      item('b', { meetingId: 'm1', isCompleted: true }),
      item('c', { meetingId: 'm2' }),
    ];
    const service = fakeService(items);
    await mount(service, <MeetingActionItemsCount meetingId="m1" />, '/meeting-details');
    const count = screen.getByTestId('meeting-action-items-count');
    expect(count.textContent).toBe('1 action item');
    await act(async () => fireEvent.click(count));
    const sheet = screen.getByTestId('meeting-action-items-sheet');
    expect(within(sheet).getByText('1 open · 1 completed')).toBeTruthy();
    const calls = (service.getByMeeting as ReturnType<typeof vi.fn>).mock.calls.length;
    await act(async () =>
      fireEvent.click(within(sheet).getAllByRole('checkbox', { name: 'Completed' })[0]!),
    );
    expect(service.toggleCompleted).toHaveBeenCalledWith('a');
    expect((service.getByMeeting as ReturnType<typeof vi.fn>).mock.calls.length).toBeGreaterThan(
      calls,
    );
  });

  it('reads "No action items" without open ones', async () => {
    await mount(fakeService([]), <MeetingActionItemsCount meetingId="m1" />, '/meeting-details');
    expect(screen.getByTestId('meeting-action-items-count').textContent).toBe('No action items');
  });
});
