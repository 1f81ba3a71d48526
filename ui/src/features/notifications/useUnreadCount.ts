import { useCallback, useEffect, useState } from 'react';
import { listen, type UnlistenFn } from '../../services/events';
import type { NotificationService } from './api';
import { NOTIFICATION_STORED, type NotificationStoredPayload } from './types';

function storedCount(payload: unknown): number | null {
  if (typeof payload !== 'object' || payload === null) return null;
  const count = (payload as Partial<NotificationStoredPayload>).unread_count;
  return typeof count === 'number' ? count : null;
}

// Calls `handler` with each "notification-stored" payload while mounted.
export function useNotificationStored(handler: (payload: unknown) => void): void {
  useEffect(() => {
    let unlisten: UnlistenFn | null = null;
    let active = true;
    void listen(NOTIFICATION_STORED, (event) => handler(event.payload)).then((stop) => {
      if (active) unlisten = stop;
      else stop();
    });
    return () => {
      active = false;
      unlisten?.();
    };
  }, [handler]);
}

// The bell's count: fetched on mount and on refresh(), set by every "notification-stored".
export function useUnreadCount(service: NotificationService) {
  const [count, setCount] = useState(0);
  const refresh = useCallback(() => {
    service.getUnreadCount().then(setCount, (error: unknown) => {
      console.error('[NotificationBell] Failed to fetch unread count:', error);
    });
  }, [service]);
  useEffect(refresh, [refresh]);
  const onStored = useCallback((payload: unknown) => {
    const next = storedCount(payload);
    if (next !== null) setCount(next);
  }, []);
  useNotificationStored(onStored);
  return { count, setCount, refresh };
}
