import { useTranslation } from 'react-i18next';
import { EMPTY_STATS } from './dashboardData';
import { formatRecordingHours } from './format';
import { useDashboardStats } from './useDashboard';

// The four counts at the top of the page, skeletons while they load.
export function DashboardStatsCards() {
  const { t } = useTranslation();
  const { stats, loading } = useDashboardStats();
  const values = stats ?? EMPTY_STATS;
  const cards = [
    { key: 'dashboard.stats.totalMeetings', value: String(values.total_meetings), id: 'total' },
    { key: 'dashboard.stats.thisWeek', value: String(values.meetings_this_week), id: 'week' },
    { key: 'dashboard.stats.thisMonth', value: String(values.meetings_this_month), id: 'month' },
    {
      key: 'dashboard.stats.recordingHours',
      value: formatRecordingHours(values.total_recording_hours),
      id: 'hours',
    },
  ];
  return (
    <div className="dashboard-stats" data-testid="dashboard-stats">
      {cards.map((card, index) =>
        loading ? (
          <div
            key={card.id}
            className="dashboard-card dashboard-stat dashboard-skeleton"
            aria-hidden="true"
          />
        ) : (
          <div
            key={card.id}
            className="dashboard-card dashboard-stat"
            style={{ animationDelay: `${index * 80}ms` }}
            data-stat={card.id}
          >
            <span className="dashboard-stat-label">{t(card.key)}</span>
            <span className="dashboard-stat-value tabular">{card.value}</span>
          </div>
        ),
      )}
    </div>
  );
}
