import type { ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import type { SidebarMeeting as MeetingListItem } from '../../library';
import { useRecordingState } from '../../recording';
import { formatDuration, statusBadgeKey } from '../format';
import { useOpenMeeting } from '../useOpenMeeting';

function meetingWhen(meeting: MeetingListItem, locale: string): string {
  if (!meeting.created_at) return '';
  const date = new Date(meeting.created_at);
  if (Number.isNaN(date.getTime())) return '';
  const when = date.toLocaleString(locale, {
    month: 'short',
    day: 'numeric',
    hour: 'numeric',
    minute: '2-digit',
  });
  const seconds = meeting.duration_seconds ?? 0;
  return seconds > 0 ? `${when} · ${formatDuration(seconds)}` : when;
}

function StatusBadge({ status }: { status: string | null }) {
  const { t } = useTranslation();
  const key = statusBadgeKey(status);
  if (!key) return null;
  return (
    <span className="dashboard-badge" data-status={status}>
      {t(key)}
    </span>
  );
}

// One meeting: title, live status and when; opens the meeting page.
export function MeetingRow({
  meeting,
  leading,
  actions,
}: {
  meeting: MeetingListItem;
  leading?: ReactNode;
  actions?: ReactNode;
}) {
  const { i18n } = useTranslation();
  const open = useOpenMeeting();
  // The live status of the meeting, as recording and processing report it.
  const { meetingStatusById } = useRecordingState();
  return (
    <div className="dashboard-meeting" data-meeting={meeting.id}>
      {leading}
      <button type="button" className="dashboard-meeting-main" onClick={() => open(meeting)}>
        <span className="dashboard-meeting-title">{meeting.title}</span>
        <StatusBadge status={meetingStatusById[meeting.id] ?? null} />
        <span className="dashboard-meeting-when tabular">
          {meetingWhen(meeting, i18n.language)}
        </span>
      </button>
      {actions}
    </div>
  );
}

export function RecentMeetingsCard({ meetings }: { meetings: MeetingListItem[] }) {
  const { t } = useTranslation();
  const recent = meetings.slice(0, 5);
  return (
    <section className="dashboard-card" data-testid="recent-meetings">
      <h2 className="dashboard-card-title">{t('dashboard.recentMeetings')}</h2>
      {recent.length === 0 ? (
        <p className="dashboard-empty">{t('dashboard.noRecentMeetings')}</p>
      ) : (
        recent.map((meeting) => <MeetingRow key={meeting.id} meeting={meeting} />)
      )}
    </section>
  );
}
