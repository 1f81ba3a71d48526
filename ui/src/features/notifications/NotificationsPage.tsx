import { useContext, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useNavigate } from 'react-router';
import { nativeNotifications, type NotificationService } from './api';
import { EntryContent } from './EntryRow';
import { AlertCircleIcon, ArrowLeftIcon, CheckCheckIcon, TrashIcon } from './icons';
import { BriefingCacheContext, followEntry } from './openEntry';
import { filterEntries, hasUnread, markAllRead, markRead, remove } from './state';
import { CATEGORY_FILTERS, type CategoryFilter, type NotificationRecord } from './types';
import { useNotificationList } from './useNotificationList';
import './notifications.css';

const TAG = '[NotificationsPage]';

const FILTER_LABELS: Record<CategoryFilter, string> = {
  all: 'notifications.filterAll',
  action_items: 'notifications.filterActionItems',
  recording: 'notifications.filterRecording',
  system: 'notifications.filterSystem',
  briefing: 'notifications.filterBriefing',
};

// The route /notifications: the history with category filters and delete actions.
export function NotificationsPage({
  service = nativeNotifications,
}: {
  service?: NotificationService;
}) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const cacheBriefing = useContext(BriefingCacheContext);
  const { entries, setEntries, loading } = useNotificationList(service);
  const [filter, setFilter] = useState<CategoryFilter>('all');
  const shown = filterEntries(entries, filter);

  const act = async (work: () => Promise<void>, after: () => void, failure: string) => {
    try {
      await work();
      after();
    } catch (error) {
      console.error(`${TAG} ${failure}`, error);
    }
  };

  const onPick = (entry: NotificationRecord) => {
    followEntry(entry, { navigate, cacheBriefing, tag: TAG });
    if (entry.isRead) return;
    void act(
      () => service.markRead(entry.id),
      () => setEntries((current) => markRead(current, entry.id)),
      'Failed to mark read:',
    );
  };

  const now = new Date();
  return (
    <div className="notifications-page" data-testid="notifications-page">
      <div className="page-header">
        <button
          type="button"
          className="icon-button"
          aria-label={t('notifications.back')}
          onClick={() => void navigate(-1)}
        >
          <ArrowLeftIcon />
        </button>
        <h1>{t('notifications.title')}</h1>
        <span className="spacer" />
        {hasUnread(entries) && (
          <button
            type="button"
            className="text-button"
            onClick={() =>
              void act(
                () => service.markAllRead(),
                () => setEntries(markAllRead),
                'Failed to mark all read:',
              )
            }
          >
            <CheckCheckIcon /> {t('notifications.markAllRead')}
          </button>
        )}
        {entries.length > 0 && (
          <button
            type="button"
            className="text-button danger"
            onClick={() =>
              void act(
                () => service.deleteAll(),
                () => setEntries([]),
                'Failed to delete all notifications:',
              )
            }
          >
            <TrashIcon /> {t('notifications.deleteAll')}
          </button>
        )}
      </div>
      <div className="filters" role="group" aria-label={t('notifications.categoryFilters')}>
        {CATEGORY_FILTERS.map((key) => (
          <button
            type="button"
            key={key}
            className="filter"
            aria-pressed={filter === key}
            onClick={() => setFilter(key)}
          >
            {t(FILTER_LABELS[key])}
          </button>
        ))}
      </div>
      {loading ? (
        <div className="spinner" role="status" aria-label={t('common.loading')} />
      ) : shown.length === 0 ? (
        <div className="empty-state">
          <AlertCircleIcon size={28} />
          <span>
            {filter === 'all'
              ? t('notifications.noNotifications')
              : t('notifications.noNotificationsInCategory')}
          </span>
        </div>
      ) : (
        <ul className="page-list">
          {shown.map((entry) => (
            <li key={entry.id} className="page-row" data-testid="page-entry">
              <button type="button" className="entry" onClick={() => onPick(entry)}>
                <EntryContent entry={entry} now={now} withTooltip />
              </button>
              <button
                type="button"
                className="icon-button delete"
                aria-label={t('notifications.deleteNotification')}
                onClick={() =>
                  void act(
                    () => service.delete(entry.id),
                    () => setEntries((current) => remove(current, entry.id)),
                    'Failed to delete notification:',
                  )
                }
              >
                <TrashIcon />
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
