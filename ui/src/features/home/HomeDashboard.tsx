import type { ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { useSidebar } from '../library';
import { DashboardSearch } from './DashboardSearch';
import { DashboardStatsCards } from './DashboardStatsCards';
import { FoldersAndMeetingsCard } from './meetings/FoldersAndMeetingsCard';
import { RecentMeetingsCard } from './meetings/MeetingRow';
import { useDashboardFeed } from './useDashboard';
import { DashboardUpdates } from './updates/DashboardUpdates';
import './home.css';

// The first page: search, statistics, the newest meetings, folders, the action items
// column and the product updates.
export function HomeDashboard({ actionItems }: { actionItems?: ReactNode }) {
  const { t } = useTranslation();
  const { meetings } = useSidebar();
  const feed = useDashboardFeed();
  return (
    <div className="home-dashboard" data-testid="home-dashboard">
      <header className="dashboard-header">
        <div>
          <h1>{t('dashboard.title')}</h1>
          <p className="page-subtitle">{t('dashboard.subtitle')}</p>
        </div>
        <DashboardSearch meetings={meetings} />
      </header>
      <DashboardStatsCards />
      <div className="dashboard-columns" data-single={actionItems ? undefined : ''}>
        <div className="dashboard-left">
          <RecentMeetingsCard meetings={meetings} />
          <FoldersAndMeetingsCard />
        </div>
        {/* The open action items (`DashboardActionItems`) take this sticky column; without
            them the meetings use the full width. */}
        {actionItems && (
          <aside className="dashboard-right" data-testid="dashboard-action-items-slot">
            {actionItems}
          </aside>
        )}
      </div>
      <DashboardUpdates feed={feed} />
    </div>
  );
}
