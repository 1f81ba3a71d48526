import { describe, expect, it, vi } from 'vitest';

import { createLocalActionItemService } from '../api';
import { createCloudActionItemService, type CloudActionItem } from './cloudApi';
import { createHybridActionItemService } from './hybrid';
import type { ActionItem, ActionItemService } from '../types';

function item(id: string, meetingId: string | null, isCompleted = false): ActionItem {
  return {
    id,
    meetingId,
    text: id,
    isCompleted,
    isFlagged: false,
    priority: 'medium',
    sortOrder: 0,
    createdAt: '2026-03-05 10:00:00',
    completedAt: null,
    updatedAt: '2026-03-05 10:00:00',
    dueDate: null,
  };
}

const METHODS = [
  'add',
  'getAll',
  'getByMeeting',
  'getOpenCount',
  'toggleCompleted',
  'toggleFlagged',
  'setPriority',
  'setDueDate',
  'delete',
  'extract',
  'scan',
  'acceptReviewed',
  'getExtractedCount',
  'generateBriefing',
  'generateDailyBriefing',
  'getBriefingMode',
  'setBriefingMode',
  'bulkComplete',
  'bulkDelete',
] as const;

function fake(name: string, items: ActionItem[], fail: boolean): ActionItemService {
  const service = {} as Record<string, unknown>;
  for (const method of METHODS) {
    service[method] = vi.fn(async () => {
      if (fail) throw new Error(`${name} down`);
      if (method === 'getAll' || method === 'getByMeeting') return items;
      if (method === 'getOpenCount') return items.filter((i) => !i.isCompleted).length;
      if (method === 'add') return item(`${name}-new`, 'open');
      if (method === 'getBriefingMode') return name;
      return undefined;
    });
  }
  return service as unknown as ActionItemService;
}

function bench({ cloudFails = false, cloudAvailable = false } = {}) {
  const localItems = [
    item('p1', 'secret'),
    item('o1', 'open'),
    item('s1', null),
    item('x', 'secret', true),
  ];
  const cloudItems = [item('c1', 'open'), item('c2', 'open', true)];
  const local = fake('local', localItems, false);
  const cloud = fake('cloud', cloudItems, cloudFails);
  const service = createHybridActionItemService({
    local,
    cloud,
    isMeetingPrivate: (id) => id !== 'open',
    isCloudAvailable: () => cloudAvailable,
  });
  return { service, local, cloud };
}

describe('HybridActionItemService', () => {
  it('lists the cloud items and the private meetings local ones, and counts that set', async () => {
    const { service } = bench();
    const ids = (await service.getAll()).map((i) => i.id);
    expect(ids).toEqual(['c1', 'c2', 'p1', 'x']);
    // Open items of the listed set: c1 and p1.
    expect(await service.getOpenCount()).toBe(2);
  });

  it('counts the local items alone when the cloud fails', async () => {
    const { service } = bench({ cloudFails: true });
    expect((await service.getAll()).map((i) => i.id)).toEqual(['p1', 'o1', 's1', 'x']);
    expect(await service.getOpenCount()).toBe(3);
  });

  it('routes each method by meeting, item or fallback', async () => {
    const cases: {
      name: string;
      method: (typeof METHODS)[number];
      call: (s: ReturnType<typeof bench>['service']) => Promise<unknown>;
      cloudFails?: boolean;
      cloudAvailable?: boolean;
      expected: 'local' | 'cloud' | 'both' | 'rejects';
    }[] = [
      {
        name: 'add to a private meeting',
        method: 'add',
        call: (s) => s.add({ text: 't', meetingId: 'secret' }),
        expected: 'local',
      },
      {
        name: 'add to an unknown meeting stays local',
        method: 'add',
        call: (s) => s.add({ text: 't', meetingId: 'new' }),
        expected: 'local',
      },
      {
        name: 'add standalone',
        method: 'add',
        call: (s) => s.add({ text: 't' }),
        expected: 'cloud',
      },
      {
        name: 'add falls back',
        method: 'add',
        call: (s) => s.add({ text: 't' }),
        cloudFails: true,
        expected: 'both',
      },
      {
        name: 'by private meeting',
        method: 'getByMeeting',
        call: (s) => s.getByMeeting('secret'),
        expected: 'local',
      },
      {
        name: 'by open meeting',
        method: 'getByMeeting',
        call: (s) => s.getByMeeting('open'),
        expected: 'cloud',
      },
      {
        name: 'accept reviewed, private',
        method: 'acceptReviewed',
        call: (s) => s.acceptReviewed({ meetingId: 'secret', itemsToKeep: [], reviewItemIds: [] }),
        expected: 'local',
      },
      {
        name: 'extracted count falls back',
        method: 'getExtractedCount',
        call: (s) => s.getExtractedCount('open'),
        cloudFails: true,
        expected: 'both',
      },
      {
        name: 'extract, private',
        method: 'extract',
        call: (s) => s.extract('secret'),
        expected: 'local',
      },
      {
        name: 'extract fails while available',
        method: 'extract',
        call: (s) => s.extract('open'),
        cloudFails: true,
        cloudAvailable: true,
        expected: 'rejects',
      },
      {
        name: 'extract falls back offline',
        method: 'extract',
        call: (s) => s.extract('open'),
        cloudFails: true,
        expected: 'both',
      },
      {
        name: 'scan fails while available',
        method: 'scan',
        call: (s) => s.scan('open'),
        cloudFails: true,
        cloudAvailable: true,
        expected: 'rejects',
      },
      {
        name: 'briefing fails while available',
        method: 'generateDailyBriefing',
        call: (s) => s.generateDailyBriefing('themes'),
        cloudFails: true,
        cloudAvailable: true,
        expected: 'rejects',
      },
      {
        name: 'text briefing offline',
        method: 'generateBriefing',
        call: (s) => s.generateBriefing(),
        cloudFails: true,
        expected: 'both',
      },
      {
        name: 'briefing mode falls back',
        method: 'setBriefingMode',
        call: (s) => s.setBriefingMode('themes'),
        cloudFails: true,
        expected: 'both',
      },
      {
        name: 'unknown item goes to the cloud',
        method: 'toggleCompleted',
        call: (s) => s.toggleCompleted('zz'),
        expected: 'cloud',
      },
    ];
    for (const c of cases) {
      const { service, local, cloud } = bench(c);
      const method = c.method;
      if (c.expected === 'rejects') {
        await expect(c.call(service), c.name).rejects.toThrow('cloud down');
        expect(local[method], c.name).not.toHaveBeenCalled();
        continue;
      }
      await c.call(service);
      expect(vi.mocked(local[method]).mock.calls.length > 0, c.name).toBe(c.expected !== 'cloud');
      expect(vi.mocked(cloud[method]).mock.calls.length > 0, c.name).toBe(c.expected !== 'local');
    }
  });

  it('keeps items of private meetings local once listed, and splits bulk calls', async () => {
    const { service, local, cloud } = bench();
    await service.getAll();
    await service.setDueDate('p1', '2026-03-05');
    expect(local.setDueDate).toHaveBeenCalledWith('p1', '2026-03-05');
    expect(cloud.setDueDate).not.toHaveBeenCalled();
    await service.delete('c1');
    expect(cloud.delete).toHaveBeenCalledWith('c1');
    await service.bulkComplete(['p1', 'c1', 'x', 'zz']);
    expect(local.bulkComplete).toHaveBeenCalledWith(['p1', 'x']);
    expect(cloud.bulkComplete).toHaveBeenCalledWith(['c1', 'zz']);
    await service.bulkDelete(['c1']);
    expect(local.bulkDelete).not.toHaveBeenCalled();
  });

  it('sends a failed bulk half to this computer', async () => {
    const { service, local } = bench({ cloudFails: true });
    await service.getAll();
    await service.bulkDelete(['p1', 'c1']);
    expect(local.bulkDelete).toHaveBeenCalledWith(['p1']);
    expect(local.bulkDelete).toHaveBeenCalledWith(['c1']);
  });
});

describe('CloudActionItemService', () => {
  const row: CloudActionItem = {
    id: 'a/b',
    meeting_id: 'm 1',
    text: 'Ship',
    is_completed: false,
    is_flagged: true,
    priority: 'high',
    sort_order: 2,
    created_at: '2026-03-05 10:00:00',
    completed_at: null,
    updated_at: '2026-03-05 11:00:00',
    due_date: '2026-03-09',
  };

  it('maps snake_case items and encodes ids in paths', async () => {
    const request = vi.fn(async (path: string) =>
      path.includes('briefing-mode') ? { mode: 'themes' } : [row],
    );
    const service = createCloudActionItemService({ request } as never, () => 'uuid-1');
    expect(await service.getByMeeting('m 1')).toEqual([
      {
        id: 'a/b',
        meetingId: 'm 1',
        text: 'Ship',
        isCompleted: false,
        isFlagged: true,
        priority: 'high',
        sortOrder: 2,
        createdAt: '2026-03-05 10:00:00',
        completedAt: null,
        updatedAt: '2026-03-05 11:00:00',
        dueDate: '2026-03-09',
      },
    ]);
    expect(request).toHaveBeenLastCalledWith('/meetings/m%201/action-items', {});
    await service.toggleFlagged('a/b');
    expect(request).toHaveBeenLastCalledWith('/action-items/a%2Fb', {
      method: 'PUT',
      body: { is_flagged: false },
    });
    await service.toggleCompleted('missing');
    expect(request).toHaveBeenLastCalledWith('/action-items/missing', {
      method: 'PUT',
      body: { is_completed: true },
    });
    expect(await service.getOpenCount()).toBe(1);
    expect(request).toHaveBeenLastCalledWith('/action-items', { params: { completed: false } });
    await service.add({ text: 'New', meetingId: null, priority: 'high' });
    expect(request).toHaveBeenLastCalledWith('/action-items', {
      method: 'POST',
      body: { id: 'uuid-1', text: 'New', meeting_id: null },
    });
    await service.acceptReviewed({ meetingId: 'm', itemsToKeep: ['a'], reviewItemIds: ['a', 'b'] });
    expect(request).toHaveBeenLastCalledWith('/meetings/m/action-items/accept-reviewed', {
      method: 'POST',
      body: { items_to_keep: ['a'], review_item_ids: ['a', 'b'] },
    });
    expect(await service.getBriefingMode()).toBe('themes');
    await service.generateDailyBriefing();
    expect(request).toHaveBeenLastCalledWith('/action-items/briefing', {
      method: 'POST',
      body: { mode: 'quick', format: 'daily' },
    });
  });
});

describe('LocalActionItemService', () => {
  it('sends each command its camelCase arguments', async () => {
    const invoke = vi.fn(async () => null);
    const service = createLocalActionItemService(invoke);
    await service.setDueDate('i', null);
    expect(invoke).toHaveBeenLastCalledWith('action_items_set_due_date', {
      itemId: 'i',
      dueDate: null,
    });
    await service.acceptReviewed({ meetingId: 'm', itemsToKeep: ['a'], reviewItemIds: ['a'] });
    expect(invoke).toHaveBeenLastCalledWith('action_items_accept_reviewed', {
      meetingId: 'm',
      itemsToKeep: ['a'],
      reviewItemIds: ['a'],
    });
    expect(await service.generateDailyBriefing('stale')).toBeNull();
    expect(invoke).toHaveBeenLastCalledWith('action_items_generate_daily_briefing', {
      mode: 'stale',
    });
  });
});
