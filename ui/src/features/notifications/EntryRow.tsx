import { useTranslation } from 'react-i18next';
import { CategoryTile } from './CategoryTile';
import { fullTime, relativeTime } from './time';
import type { NotificationRecord } from './types';

// One entry's tile, title, body and time; `children` go at the right (the page's delete).
export function EntryContent({
  entry,
  now,
  withTooltip,
}: {
  entry: NotificationRecord;
  now: Date;
  withTooltip: boolean;
}) {
  const { t } = useTranslation();
  return (
    <>
      {!entry.isRead && <span className="unread-dot" data-testid="unread-dot" />}
      <CategoryTile category={entry.category} />
      <span className="entry-text">
        <span className="entry-title" data-unread={entry.isRead ? undefined : ''}>
          {entry.title}
        </span>
        <span className="entry-body">{entry.body}</span>
        <span className="entry-time" title={withTooltip ? fullTime(entry.createdAt) : undefined}>
          {relativeTime(entry.createdAt, now, t)}
        </span>
      </span>
    </>
  );
}
