import type { CloudClient } from '../../services/cloudClient';
import type { NotificationService } from './api';
import type { NotificationRecord, NotificationSettings } from './types';

// The notification service over the backend's REST API, for the cloud transport mode. The
// centre screens and the settings cards always use the native service instead.
export function createCloudNotifications(
  client: Pick<CloudClient, 'request'>,
): NotificationService {
  const path = (id: string) => `/notifications/${encodeURIComponent(id)}`;
  return {
    async getSettings() {
      return (await client.request<NotificationSettings>('/notification-settings'))!;
    },
    async setSettings(settings) {
      await client.request('/notification-settings', { method: 'PUT', body: settings });
    },
    async requestPermission() {
      console.warn('NotificationService.requestPermission is not available in cloud mode');
    },
    async show() {
      console.warn('NotificationService.show is not available in cloud mode');
    },
    async getAll(args) {
      const params = { limit: args?.limit, offset: args?.offset };
      return (await client.request<NotificationRecord[]>('/notifications', { params })) ?? [];
    },
    async getUnreadCount() {
      try {
        const answer = await client.request<{ count?: unknown }>('/notifications/unread-count');
        return typeof answer?.count === 'number' ? answer.count : 0;
      } catch {
        return 0;
      }
    },
    async markRead(id) {
      await client.request(`${path(id)}/read`, { method: 'PUT' });
    },
    async markAllRead() {
      await client.request('/notifications/mark-all-read', { method: 'PUT' });
    },
    async delete(id) {
      await client.request(path(id), { method: 'DELETE' });
    },
    async deleteAll() {
      await client.request('/notifications', { method: 'DELETE' });
    },
  };
}
