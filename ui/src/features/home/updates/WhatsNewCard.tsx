import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Button } from '../../../components';
import { track } from '../../../services/analytics';
import type { FeedState } from '../dashboardData';
import { cleanReleaseNotes, notesNeedCollapse, releaseName, releaseTag } from '../format';
import { FeedMarkdown } from './FeedMarkdown';
import { SkeletonRows } from './SkeletonRows';

// The three newest releases; the first open, the others collapsed past a few lines.
export function WhatsNewCard({ feed }: { feed: FeedState }) {
  const { t, i18n } = useTranslation();
  const [expanded, setExpanded] = useState<Set<number>>(new Set());
  const releases = feed.releases.slice(0, 3);
  return (
    <section className="dashboard-card" data-testid="whats-new">
      <h3 className="dashboard-card-title">{t('dashboard.whatsNew')}</h3>
      {feed.loading && <SkeletonRows />}
      {!feed.loading && releases.length === 0 && (
        <p className="dashboard-empty">{t('dashboard.noReleasesYet')}</p>
      )}
      {releases.map((release, index) => {
        const notes = cleanReleaseNotes(release.body);
        const open = index === 0 || expanded.has(release.id);
        const collapsed = !open && notesNeedCollapse(notes);
        return (
          <article key={release.id} className="dashboard-release">
            <div className="dashboard-release-head">
              <span className="dashboard-chip">{releaseTag(release.tag_name)}</span>
              {release.published_at && (
                <span className="dashboard-muted">
                  {new Date(release.published_at).toLocaleDateString(i18n.language)}
                </span>
              )}
            </div>
            {release.name && <strong>{releaseName(release.name)}</strong>}
            {notes.trim() === '' ? (
              <p className="dashboard-empty">{t('dashboard.noReleaseNotes')}</p>
            ) : (
              <FeedMarkdown
                text={notes}
                className={collapsed ? 'dashboard-collapsed' : undefined}
              />
            )}
            {collapsed && (
              <Button
                size="sm"
                variant="ghost"
                onClick={() => {
                  setExpanded((current) => new Set(current).add(release.id));
                  track('dashboard_release_clicked', { version: release.tag_name });
                }}
              >
                {t('dashboard.readMore')}
              </Button>
            )}
          </article>
        );
      })}
    </section>
  );
}
