import { describe, expect, it, vi } from 'vitest';
import type { RequestOptions } from '../../services/cloudClient';
import { createCloudNotifications } from './cloudApi';

function client(answer: (path: string) => unknown) {
  const calls: Array<[string, RequestOptions | undefined]> = [];
  const request = async <T>(path: string, options?: RequestOptions) => {
    calls.push([path, options]);
    const value = answer(path);
    if (value instanceof Error) throw value;
    return value as T;
  };
  return { calls, request };
}

describe('cloud notification service', () => {
  it('maps each method to its REST request', async () => {
    const fake = client((path) => (path === '/notifications' ? [] : undefined));
    const service = createCloudNotifications(fake);
    await service.getAll({ limit: 30, offset: 0 });
    await service.markRead('a/b');
    await service.markAllRead();
    await service.delete('x');
    await service.deleteAll();
    expect(fake.calls).toEqual([
      ['/notifications', { params: { limit: 30, offset: 0 } }],
      ['/notifications/a%2Fb/read', { method: 'PUT' }],
      ['/notifications/mark-all-read', { method: 'PUT' }],
      ['/notifications/x', { method: 'DELETE' }],
      ['/notifications', { method: 'DELETE' }],
    ]);
  });

  it('answers 0 unread on any failure, and sends nothing for show or permission', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const failing = client(() => new Error('offline'));
    const service = createCloudNotifications(failing);
    expect(await service.getUnreadCount()).toBe(0);
    expect(await createCloudNotifications(client(() => ({ count: 7 }))).getUnreadCount()).toBe(7);
    await service.show('t', 'b');
    await service.requestPermission();
    expect(failing.calls).toHaveLength(1);
    expect(console.warn).toHaveBeenCalledWith(
      'NotificationService.show is not available in cloud mode',
    );
  });
});
