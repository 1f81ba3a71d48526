import { AlertCircle, CheckCircle2 } from 'lucide-react';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Dialog, Segmented } from '../../../components';
import { track } from '../../../services/analytics';
import type { FeedState, GitHubIssue } from '../dashboardData';
import { cleanIssueBody } from '../format';
import { FeedMarkdown } from './FeedMarkdown';
import { SkeletonRows } from './SkeletonRows';

// Open and resolved issues in two tabs; a row opens the issue's details.
export function KnownIssuesCard({ feed }: { feed: FeedState }) {
  const { t } = useTranslation();
  const [tab, setTab] = useState<'open' | 'closed'>('open');
  const [shown, setShown] = useState<GitHubIssue | null>(null);
  const active = feed.issues.filter((issue) => issue.state === 'open');
  const resolved = feed.issues.filter((issue) => issue.state === 'closed');
  const list = tab === 'open' ? active : resolved;
  return (
    <section className="dashboard-card" data-testid="known-issues">
      <h3 className="dashboard-card-title">{t('dashboard.knownIssues')}</h3>
      <Segmented
        options={[
          { id: 'open' as const, label: t('dashboard.activeTab', { count: active.length }) },
          { id: 'closed' as const, label: t('dashboard.resolvedTab', { count: resolved.length }) },
        ]}
        value={tab}
        onChange={setTab}
      />
      {feed.loading && <SkeletonRows />}
      {!feed.loading && list.length === 0 && (
        <p className="dashboard-empty">
          {t(tab === 'open' ? 'dashboard.noActiveIssues' : 'dashboard.noResolvedIssues')}
        </p>
      )}
      {list.map((issue) => (
        <button
          key={issue.id}
          type="button"
          className="dashboard-feed-row"
          onClick={() => {
            setShown(issue);
            track('dashboard_issue_clicked', {
              issue_id: String(issue.id),
              issue_title: issue.title,
            });
          }}
        >
          {issue.state === 'open' ? (
            <AlertCircle size={14} aria-hidden="true" />
          ) : (
            <CheckCircle2 size={14} aria-hidden="true" />
          )}
          <span className="dashboard-clamp">{issue.title}</span>
        </button>
      ))}
      <Dialog
        open={shown !== null}
        onOpenChange={(next) => !next && setShown(null)}
        title={t('dashboard.issueDetails')}
        testId="issue-dialog"
      >
        {shown && (
          <div className="dashboard-dialog">
            <span className="dashboard-chip">
              {t(shown.state === 'open' ? 'common.active' : 'dashboard.resolved')}
            </span>
            <strong>{shown.title}</strong>
            {shown.body ? (
              <FeedMarkdown text={cleanIssueBody(shown.body)} />
            ) : (
              <p className="dashboard-empty">{t('dashboard.noAdditionalDetails')}</p>
            )}
          </div>
        )}
      </Dialog>
    </section>
  );
}
