import type { CloudClient } from '../../../services/cloudClient';
import type { ActionItem, ActionItemService, DailyBriefing } from '../types';

// An item as the backend writes it.
export interface CloudActionItem {
  id: string;
  meeting_id: string | null;
  text: string;
  is_completed: boolean;
  is_flagged: boolean;
  priority: string;
  sort_order: number;
  created_at: string;
  completed_at: string | null;
  updated_at: string;
  due_date: string | null;
}

export function fromCloud(item: CloudActionItem): ActionItem {
  return {
    id: item.id,
    meetingId: item.meeting_id ?? null,
    text: item.text,
    isCompleted: item.is_completed,
    isFlagged: item.is_flagged,
    priority: item.priority,
    sortOrder: item.sort_order,
    createdAt: item.created_at,
    completedAt: item.completed_at ?? null,
    updatedAt: item.updated_at,
    dueDate: item.due_date ?? null,
  };
}

// The action items on the backend's REST API. Ids in paths are percent-encoded.
export function createCloudActionItemService(
  client: Pick<CloudClient, 'request'>,
  newId: () => string = () => crypto.randomUUID(),
): ActionItemService {
  const item = (id: string) => `/action-items/${encodeURIComponent(id)}`;
  const meeting = (id: string) => `/meetings/${encodeURIComponent(id)}/action-items`;
  const list = async (path: string, params?: Record<string, boolean>) =>
    ((await client.request<CloudActionItem[]>(path, params ? { params } : {})) ?? []).map(
      fromCloud,
    );
  const toggle = async (itemId: string, field: 'is_completed' | 'is_flagged') => {
    const all = (await client.request<CloudActionItem[]>('/action-items')) ?? [];
    const found = all.find((candidate) => candidate.id === itemId);
    await client.request(item(itemId), {
      method: 'PUT',
      body: { [field]: found ? !found[field] : true },
    });
  };
  const post = async (path: string, body: unknown) => {
    await client.request(path, { method: 'POST', body });
  };
  return {
    async add(input) {
      const created = await client.request<CloudActionItem>('/action-items', {
        method: 'POST',
        body: { id: newId(), text: input.text, meeting_id: input.meetingId ?? null },
      });
      return fromCloud(created!);
    },
    getAll: () => list('/action-items'),
    getByMeeting: (meetingId) => list(meeting(meetingId)),
    getOpenCount: async () => (await list('/action-items', { completed: false })).length,
    toggleCompleted: (itemId) => toggle(itemId, 'is_completed'),
    toggleFlagged: (itemId) => toggle(itemId, 'is_flagged'),
    async setPriority(itemId, priority) {
      await client.request(item(itemId), { method: 'PUT', body: { priority } });
    },
    async setDueDate(itemId, dueDate) {
      await client.request(item(itemId), { method: 'PUT', body: { due_date: dueDate } });
    },
    async delete(itemId) {
      await client.request(item(itemId), { method: 'DELETE' });
    },
    extract: (meetingId) => post(`${meeting(meetingId)}/extract`, {}),
    scan: (meetingId) => post(`${meeting(meetingId)}/scan`, {}),
    acceptReviewed: (input) =>
      post(`${meeting(input.meetingId)}/accept-reviewed`, {
        items_to_keep: input.itemsToKeep,
        review_item_ids: input.reviewItemIds,
      }),
    getExtractedCount: async (meetingId) => (await list(meeting(meetingId))).length,
    async generateBriefing(mode) {
      const answer = await client.request<{ briefing?: string | null }>('/action-items/briefing', {
        method: 'POST',
        body: { mode: mode ?? 'quick', format: 'text' },
      });
      return answer?.briefing ?? null;
    },
    async generateDailyBriefing(mode) {
      const answer = await client.request<DailyBriefing>('/action-items/briefing', {
        method: 'POST',
        body: { mode: mode ?? 'quick', format: 'daily' },
      });
      return answer ?? null;
    },
    async getBriefingMode() {
      const answer = await client.request<{ mode: string }>('/action-items/briefing-mode');
      return answer?.mode ?? 'game_plan';
    },
    async setBriefingMode(mode) {
      await client.request('/action-items/briefing-mode', { method: 'PUT', body: { mode } });
    },
    bulkComplete: (itemIds) => post('/action-items/bulk-complete', { ids: itemIds }),
    bulkDelete: (itemIds) => post('/action-items/bulk-delete', { ids: itemIds }),
  };
}
