import type { Invoke } from '../../services/ipc';
import type { ActionItem, ActionItemService, DailyBriefing } from './types';

// The action items of this computer, through the native commands.
export function createLocalActionItemService(invoke: Invoke): ActionItemService {
  const none = async (command: string, args?: Record<string, unknown>) => {
    await invoke(command, args);
  };
  return {
    add: async (input) => (await invoke('action_items_add', { ...input })) as ActionItem,
    getAll: async () => (await invoke('action_items_get_all')) as ActionItem[],
    getByMeeting: async (meetingId) =>
      (await invoke('action_items_get_by_meeting', { meetingId })) as ActionItem[],
    getOpenCount: async () => (await invoke('action_items_get_open_count')) as number,
    toggleCompleted: (itemId) => none('action_items_toggle_completed', { itemId }),
    toggleFlagged: (itemId) => none('action_items_toggle_flagged', { itemId }),
    setPriority: (itemId, priority) => none('action_items_set_priority', { itemId, priority }),
    setDueDate: (itemId, dueDate) => none('action_items_set_due_date', { itemId, dueDate }),
    delete: (itemId) => none('action_items_delete', { itemId }),
    extract: (meetingId) => none('action_items_extract', { meetingId }),
    scan: (meetingId) => none('action_items_scan', { meetingId }),
    acceptReviewed: (input) => none('action_items_accept_reviewed', { ...input }),
    getExtractedCount: async (meetingId) =>
      (await invoke('action_items_get_extracted_count', { meetingId })) as number,
    generateBriefing: async (mode) =>
      ((await invoke('action_items_generate_briefing', { mode })) as string | null) ?? null,
    generateDailyBriefing: async (mode) =>
      ((await invoke('action_items_generate_daily_briefing', { mode })) as DailyBriefing | null) ??
      null,
    getBriefingMode: async () => (await invoke('action_items_get_briefing_mode')) as string,
    setBriefingMode: (mode) => none('action_items_set_briefing_mode', { mode }),
    bulkComplete: (itemIds) => none('action_items_bulk_complete', { itemIds }),
    bulkDelete: (itemIds) => none('action_items_bulk_delete', { itemIds }),
  };
}
