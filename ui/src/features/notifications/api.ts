import { invoke } from '../../services/ipc';
import type { NotificationRecord, NotificationSettings, ShowOptions } from './types';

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

export const nativeNotifications: NotificationService = {
  async getSettings() {
    return (await invoke('get_notification_settings')) as NotificationSettings;
  },
  async setSettings(settings) {
    await invoke('set_notification_settings', { settings });
  },
  async requestPermission() {
    await invoke('request_notification_permission');
  },
  async show(title, body, options = {}) {
    await invoke('show_notification', {
      notification: {
        title,
        body,
        notification_type: options.type ?? 'Test',
        priority: options.priority ?? 'Normal',
        timeout: 'Default',
        sound: true,
        actions: [],
      },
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
