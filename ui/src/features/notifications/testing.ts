import { createI18n } from '../../session/i18n';
import type { NotificationService } from './api';
import type { NotificationRecord, NotificationSettings } from './types';

export function record(
  id: string,
  overrides: Partial<NotificationRecord> = {},
): NotificationRecord {
  return {
    id,
    title: `Title ${id}`,
    body: `Body ${id}`,
    category: 'system',
    priority: 'normal',
    isRead: false,
    delivered: false,
    actionUrl: null,
    metadata: null,
    createdAt: new Date(Date.now() - 5 * 60_000).toISOString().slice(0, 19).replace('T', ' '),
    ...overrides,
  };
}

// A history kept in memory, with every call recorded. `onChange` hears the unread count after
// each change, as the native side's "notification-stored" carries it.
export function fakeService(
  entries: NotificationRecord[],
  onChange: (unreadCount: number) => void = () => {},
) {
  const calls: string[] = [];
  let rows = [...entries];
  const changed = () => onChange(rows.filter((row) => !row.isRead).length);
  const service: NotificationService = {
    getSettings: () => Promise.reject('not used'),
    setSettings: () => Promise.reject('not used'),
    requestPermission: () => Promise.resolve(),
    show: () => Promise.resolve(),
    getAll: async (args) => {
      calls.push(`getAll ${args?.limit}`);
      return rows.slice(0, args?.limit ?? 50);
    },
    getUnreadCount: async () => {
      calls.push('getUnreadCount');
      return rows.filter((row) => !row.isRead).length;
    },
    markRead: async (id) => {
      calls.push(`markRead ${id}`);
      rows = rows.map((row) => (row.id === id ? { ...row, isRead: true } : row));
      changed();
    },
    markAllRead: async () => {
      calls.push('markAllRead');
      rows = rows.map((row) => ({ ...row, isRead: true }));
      changed();
    },
    delete: async (id) => {
      calls.push(`delete ${id}`);
      rows = rows.filter((row) => row.id !== id);
      changed();
    },
    deleteAll: async () => {
      calls.push('deleteAll');
      rows = [];
      changed();
    },
  };
  return {
    service,
    calls,
    add(row: NotificationRecord) {
      rows = [row, ...rows];
    },
  };
}

// The interface's translations in `language`, without the page's storage.
export function testI18n(language = 'en') {
  return createI18n({
    storedLanguage: () => language,
    storeLanguage: () => {},
    browserLanguage: () => null,
    setDocumentLanguage: () => {},
  });
}

// A whole settings record as the native side answers it: every notification on, the action-item
// reminders in the morning with a quarter-hour snooze, unless `overrides` says otherwise.
export function settingsRecord(
  overrides: Partial<NotificationSettings> = {},
  preferences: Partial<NotificationSettings['notification_preferences']> = {},
): NotificationSettings {
  return {
    recording_notifications: true,
    time_based_reminders: true,
    meeting_reminders: true,
    respect_do_not_disturb: true,
    notification_sound: true,
    system_permission_granted: true,
    consent_given: true,
    manual_dnd_mode: false,
    action_items_due_notifications: true,
    action_items_reminder_time: 'morning',
    action_items_snooze_minutes: 15,
    ...overrides,
    notification_preferences: {
      show_recording_started: true,
      show_recording_stopped: true,
      show_recording_paused: true,
      show_recording_resumed: true,
      show_transcription_complete: true,
      show_meeting_reminders: true,
      show_system_errors: true,
      meeting_reminder_minutes: [15, 5],
      ...preferences,
    },
  };
}
