import { useCallback, useEffect, useSyncExternalStore } from 'react';
import { listen, type UnlistenFn } from '../../services/events';
import type { NotificationService } from './api';
import { NOTIFICATION_STORED, type NotificationStoredPayload } from './types';

function storedCount(payload: unknown): number | null {
  if (typeof payload !== 'object' || payload === null) return null;
  const count = (payload as Partial<NotificationStoredPayload>).unread_count;
  return typeof count === 'number' && Number.isInteger(count) && count >= 0 ? count : null;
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

// The notification centre's one unread count for a service: the bell shows it, the panel and
// the page refresh it after their changes, and every "notification-stored" sets it (the native
// side sends one after each change of the count). It listens while anyone reads it.
export interface UnreadCountStore {
  get(): number;
  set(count: number): void;
  refresh(): void;
  subscribe(listener: () => void): () => void;
}

function createUnreadCountStore(service: NotificationService): UnreadCountStore {
  let count = 0;
  const listeners = new Set<() => void>();
  let unlisten: Promise<UnlistenFn> | null = null;
  const set = (next: number) => {
    if (next === count) return;
    count = next;
    for (const listener of listeners) listener();
  };
  return {
    get: () => count,
    set,
    refresh() {
      service.getUnreadCount().then(set, (error: unknown) => {
        console.error('[NotificationBell] Failed to fetch unread count:', error);
      });
    },
    subscribe(listener) {
      listeners.add(listener);
      unlisten ??= listen(NOTIFICATION_STORED, (event) => {
        const next = storedCount(event.payload);
        if (next !== null) set(next);
      });
      return () => {
        listeners.delete(listener);
        if (listeners.size > 0 || !unlisten) return;
        void unlisten.then((stop) => stop());
        unlisten = null;
      };
    },
  };
}

const stores = new WeakMap<NotificationService, UnreadCountStore>();

export function unreadCountStore(service: NotificationService): UnreadCountStore {
  let store = stores.get(service);
  if (!store) {
    store = createUnreadCountStore(service);
    stores.set(service, store);
  }
  return store;
}

// The count, fetched on mount; `refresh` fetches it again.
export function useUnreadCount(service: NotificationService) {
  const store = unreadCountStore(service);
  const count = useSyncExternalStore(store.subscribe, store.get);
  const refresh = useCallback(() => store.refresh(), [store]);
  useEffect(refresh, [refresh]);
  return { count, refresh };
}
