import { useContext, useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useNavigate } from 'react-router';
import type { NotificationService } from './api';
import { EntryContent } from './EntryRow';
import { AlertCircleIcon, CheckCheckIcon } from './icons';
import { BriefingCacheContext, followEntry } from './openEntry';
import { hasUnread, markAllRead } from './state';
import type { NotificationRecord } from './types';
import { unreadCountStore } from './useUnreadCount';

const TAG = '[NotificationPanel]';

// The bell's drop-down: the 30 newest entries, fetched each time it opens. Its changes go to
// the centre's one unread count.
export function NotificationPanel({
  service,
  onClose,
}: {
  service: NotificationService;
  onClose: () => void;
}) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const unread = unreadCountStore(service);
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
      unread.set(0);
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
      unread.set(await service.getUnreadCount());
    } catch (error) {
      console.error(`${TAG} Failed to mark read:`, error);
    }
  };

  const now = new Date();
  return (
    <div
      className="notification-panel"
      role="dialog"
      aria-label={t('notifications.title')}
      data-testid="notification-panel"
    >
      <div className="panel-header">
        <span>{t('notifications.title')}</span>
        {hasUnread(entries) && (
          <button type="button" className="text-button" onClick={() => void onMarkAllRead()}>
            <CheckCheckIcon /> {t('notifications.markAllRead')}
          </button>
        )}
      </div>
      {loading ? (
        <div className="spinner" role="status" aria-label={t('common.loading')} />
      ) : entries.length === 0 ? (
        <div className="empty-state">
          <AlertCircleIcon size={28} />
          <span>{t('notifications.noNotifications')}</span>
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
            {t('notifications.viewAll')}
          </button>
        </>
      )}
    </div>
  );
}
