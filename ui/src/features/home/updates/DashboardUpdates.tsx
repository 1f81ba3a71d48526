import { showsFeedError, type FeedState } from '../dashboardData';
import { KnownIssuesCard } from './KnownIssuesCard';
import { RoadmapCard } from './RoadmapCard';
import { WhatsNewCard } from './WhatsNewCard';

// The product updates: releases, known issues and the roadmap, or one quiet line when the
// feed cannot be reached.
export function DashboardUpdates({ feed }: { feed: FeedState }) {
  if (showsFeedError(feed))
    return (
      <section className="dashboard-card" data-testid="dashboard-updates-error">
        <h3 className="dashboard-card-title">Murnavel Updates</h3>
        <p className="dashboard-muted">
          Unable to load updates. This will resolve automatically once the service is available.
        </p>
      </section>
    );
  return (
    <section className="dashboard-updates" data-testid="dashboard-updates">
      <h2 className="dashboard-overline">Murnavel Updates</h2>
      <div className="dashboard-updates-grid">
        <WhatsNewCard feed={feed} />
        <KnownIssuesCard feed={feed} />
        <RoadmapCard feed={feed} />
      </div>
    </section>
  );
}
