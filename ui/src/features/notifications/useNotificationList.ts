import { useCallback, useEffect, useState } from 'react';
import type { NotificationService } from './api';
import type { NotificationRecord } from './types';
import { useNotificationStored } from './useUnreadCount';

const TAG = '[NotificationsPage]';

// The page's 100 newest entries: fetched on mount and on every "notification-stored".
export function useNotificationList(service: NotificationService) {
  const [entries, setEntries] = useState<NotificationRecord[]>([]);
  const [loading, setLoading] = useState(true);
  // The spinner shows until the first fetch ends; later fetches replace the list in place.
  const fetchList = useCallback(() => {
    service
      .getAll({ limit: 100, offset: 0 })
      .then(setEntries, (error: unknown) => console.error(`${TAG} Failed to fetch:`, error))
      .finally(() => setLoading(false));
  }, [service]);
  useEffect(fetchList, [fetchList]);
  useNotificationStored(fetchList);
  return { entries, setEntries, loading };
}
