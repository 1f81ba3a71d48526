import { useContext, useEffect, useState } from 'react';
import { useNavigate } from 'react-router';
import type { NotificationService } from './api';
import { EntryContent } from './EntryRow';
import { AlertCircleIcon, CheckCheckIcon } from './icons';
import { BriefingCacheContext, followEntry } from './openEntry';
import { hasUnread, markAllRead } from './state';
import type { NotificationRecord } from './types';

const TAG = '[NotificationPanel]';

// The bell's drop-down: the 30 newest entries, fetched each time it opens.
export function NotificationPanel({
  service,
  onClose,
  onCountChange,
}: {
  service: NotificationService;
  onClose: () => void;
  onCountChange: (count: number) => void;
}) {
  const navigate = useNavigate();
  const cacheBriefing = useContext(BriefingCacheContext);
  const [entries, setEntries] = useState<NotificationRecord[]>([]);
  const [loading, setLoading] = useState(true);

  useEffect(() => {
    let active = true;
    service
      .getAll({ limit: 30, offset: 0 })
      .then(
        (loaded) => active && setEntries(loaded),
        (error: unknown) => console.error(`${TAG} Failed to fetch notifications:`, error),
      )
      .finally(() => active && setLoading(false));
    return () => {
      active = false;
    };
  }, [service]);

  const onMarkAllRead = async () => {
    try {
      await service.markAllRead();
      setEntries(markAllRead);
      onCountChange(0);
    } catch (error) {
      console.error(`${TAG} Failed to mark all read:`, error);
    }
  };

  const onPick = async (entry: NotificationRecord) => {
    followEntry(entry, { navigate, cacheBriefing, tag: TAG });
    onClose();
    if (entry.isRead) return;
    try {
      await service.markRead(entry.id);
      onCountChange(await service.getUnreadCount());
    } catch (error) {
      console.error(`${TAG} Failed to mark read:`, error);
    }
  };

  const now = new Date();
  return (
    <div className="notification-panel" data-testid="notification-panel">
      <div className="panel-header">
        <span>Notifications</span>
        {hasUnread(entries) && (
          <button type="button" className="text-button" onClick={() => void onMarkAllRead()}>
            <CheckCheckIcon /> Mark all read
          </button>
        )}
      </div>
      {loading ? (
        <div className="spinner" role="status" />
      ) : entries.length === 0 ? (
        <div className="empty-state">
          <AlertCircleIcon size={28} />
          <span>No notifications yet</span>
        </div>
      ) : (
        <>
          <div className="panel-list">
            {entries.map((entry) => (
              <button
                type="button"
                key={entry.id}
                className="entry"
                data-testid="panel-entry"
                onClick={() => void onPick(entry)}
              >
                <EntryContent entry={entry} now={now} withTooltip={false} />
              </button>
            ))}
          </div>
          <button
            type="button"
            className="panel-footer"
            onClick={() => {
              onClose();
              navigate('/notifications');
            }}
          >
            View all notifications
          </button>
        </>
      )}
    </div>
  );
}
