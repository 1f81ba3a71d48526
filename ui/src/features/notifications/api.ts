import { invoke, type Invoke } from '../../services/ipc';
import { checkedReply, isObject } from '../../services/reply';
import type { NotificationRecord, NotificationSettings, ShowOptions } from './types';

export type { NotificationSettings };

// The notification service on the native transport: one command per method.
export interface NotificationService {
  getSettings(): Promise<NotificationSettings>;
  setSettings(settings: NotificationSettings): Promise<void>;
  requestPermission(): Promise<void>;
  show(title: string, body: string, options?: ShowOptions): Promise<void>;
  getAll(args?: { limit?: number; offset?: number }): Promise<NotificationRecord[]>;
  getUnreadCount(): Promise<number>;
  markRead(id: string): Promise<void>;
  markAllRead(): Promise<void>;
  delete(id: string): Promise<void>;
  deleteAll(): Promise<void>;
}

function isRecordList(value: unknown): value is NotificationRecord[] {
  return (
    Array.isArray(value) &&
    value.every((entry) => typeof entry === 'object' && entry !== null && 'id' in entry)
  );
}

const SETTINGS_FLAGS = [
  'recording_notifications',
  'time_based_reminders',
  'meeting_reminders',
  'respect_do_not_disturb',
  'notification_sound',
  'system_permission_granted',
  'consent_given',
  'manual_dnd_mode',
  'action_items_due_notifications',
] as const;

const PREFERENCE_FLAGS = [
  'show_recording_started',
  'show_recording_stopped',
  'show_recording_paused',
  'show_recording_resumed',
  'show_transcription_complete',
  'show_meeting_reminders',
  'show_system_errors',
] as const;

// The settings screen reads every member and writes the whole record back.
export function isNotificationSettings(value: unknown): value is NotificationSettings {
  if (!isObject(value)) return false;
  const preferences = value['notification_preferences'];
  return (
    SETTINGS_FLAGS.every((key) => typeof value[key] === 'boolean') &&
    typeof value['action_items_reminder_time'] === 'string' &&
    typeof value['action_items_snooze_minutes'] === 'number' &&
    isObject(preferences) &&
    PREFERENCE_FLAGS.every((key) => typeof preferences[key] === 'boolean') &&
    Array.isArray(preferences['meeting_reminder_minutes']) &&
    preferences['meeting_reminder_minutes'].every((minutes) => typeof minutes === 'number')
  );
}

// The notification settings as the native side answers them, and their save.
export const getNotificationSettingsReply = (call: Invoke = invoke): Promise<unknown> =>
  call('get_notification_settings');

export async function setNotificationSettings(
  settings: NotificationSettings,
  call: Invoke = invoke,
): Promise<void> {
  await call('set_notification_settings', { settings });
}

export const nativeNotifications: NotificationService = {
  async getSettings() {
    const value = await getNotificationSettingsReply();
    return checkedReply('get_notification_settings', value, isNotificationSettings);
  },
  setSettings: (settings) => setNotificationSettings(settings),
  requestPermission: () => requestNotificationPermission(),
  async show(title, body, options = {}) {
    await showNotification({
      title,
      body,
      notification_type: options.type ?? 'Test',
      priority: options.priority ?? 'Normal',
      timeout: 'Default',
      sound: true,
      actions: [],
    });
  },
  async getAll(args) {
    const value = await invoke('notifications_get_all', args ?? {});
    if (!isRecordList(value)) throw 'notifications_get_all: expected a list of notifications';
    return value;
  },
  async getUnreadCount() {
    const value = await invoke('notifications_get_unread_count');
    if (typeof value !== 'number') throw 'notifications_get_unread_count: expected a number';
    return value;
  },
  async markRead(id) {
    await invoke('notifications_mark_read', { id });
  },
  async markAllRead() {
    await invoke('notifications_mark_all_read');
  },
  async delete(id) {
    await invoke('notifications_delete', { id });
  },
  async deleteAll() {
    await invoke('notifications_delete_all');
  },
};

// Shows a desktop notification; `notification` is the native side's notification record.
export async function showNotification(
  notification: unknown,
  call: Invoke = invoke,
): Promise<void> {
  await call('show_notification', { notification });
}

// Asks the desktop for leave to show notifications.
export async function requestNotificationPermission(call: Invoke = invoke): Promise<void> {
  await call('request_notification_permission');
}

// Records the user's consent to notifications.
export async function setNotificationConsent(
  consent: boolean,
  call: Invoke = invoke,
): Promise<void> {
  await call('set_notification_consent', { consent });
}
