import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Dialog, Segmented } from '../../../components';
import { track } from '../../../services/analytics';
import type { FeedState, GitHubMilestone } from '../dashboardData';
import { milestoneStatus, upcomingMilestones } from '../format';
import { FeedMarkdown } from './FeedMarkdown';
import { SkeletonRows } from './SkeletonRows';

const STATUS_LABELS = {
  completed: 'dashboard.statusCompleted',
  in_progress: 'dashboard.statusInProgress',
  planned: 'dashboard.statusPlanned',
} as const;

// Upcoming and completed milestones in two tabs; a row opens the milestone's details.
export function RoadmapCard({ feed }: { feed: FeedState }) {
  const { t } = useTranslation();
  const [tab, setTab] = useState<'upcoming' | 'completed'>('upcoming');
  const [shown, setShown] = useState<GitHubMilestone | null>(null);
  const upcoming = upcomingMilestones(feed.milestones);
  const completed = feed.milestones.filter((milestone) => milestone.state === 'closed');
  const list = tab === 'upcoming' ? upcoming : completed;
  const chip = (milestone: GitHubMilestone) => {
    const status = milestoneStatus(milestone);
    return (
      <span className="dashboard-chip" data-status={status}>
        {t(STATUS_LABELS[status])}
      </span>
    );
  };
  return (
    <section className="dashboard-card" data-testid="roadmap">
      <h3 className="dashboard-card-title">{t('dashboard.roadmap')}</h3>
      <Segmented
        options={[
          {
            id: 'upcoming' as const,
            label: t('dashboard.upcomingTab', { count: upcoming.length }),
          },
          {
            id: 'completed' as const,
            label: t('dashboard.completedTab', { count: completed.length }),
          },
        ]}
        value={tab}
        onChange={setTab}
      />
      {feed.loading && <SkeletonRows />}
      {!feed.loading && list.length === 0 && (
        <p className="dashboard-empty">
          {t(tab === 'upcoming' ? 'dashboard.noUpcomingFeatures' : 'dashboard.noCompletedFeatures')}
        </p>
      )}
      {list.map((milestone) => (
        <button
          key={milestone.id}
          type="button"
          className="dashboard-feed-row"
          onClick={() => {
            setShown(milestone);
            track('dashboard_milestone_clicked', {
              milestone_id: String(milestone.id),
              milestone_title: milestone.title,
              status: milestoneStatus(milestone),
            });
          }}
        >
          <span className="dashboard-clamp">{milestone.title}</span>
          {chip(milestone)}
        </button>
      ))}
      <Dialog
        open={shown !== null}
        onOpenChange={(next) => !next && setShown(null)}
        title={t('dashboard.milestoneDetails')}
        testId="milestone-dialog"
      >
        {shown && (
          <div className="dashboard-dialog">
            {chip(shown)}
            <strong>{shown.title}</strong>
            {shown.description ? (
              <FeedMarkdown text={shown.description} />
            ) : (
              <p className="dashboard-empty">{t('dashboard.noDescription')}</p>
            )}
          </div>
        )}
      </Dialog>
    </section>
  );
}
