import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Link } from 'react-router';

import { Checkbox } from '../../../components/Checkbox';
import { useActionItemsContext } from '../ActionItemsProvider';
import { countBadge, DASHBOARD_LIMIT, dashboardItems, type DashboardTab } from '../listing';
import { PriorityStripe } from '../rows';
import type { ActionItem } from '../types';
import { reloadAll, useMeetingTitles } from '../useMeetingTitles';
import '../actionItems.css';

const TABS: { tab: DashboardTab; key: string }[] = [
  { tab: 'open', key: 'actionItems.open' },
  { tab: 'high', key: 'actionItems.high' },
  { tab: 'all', key: 'actionItems.all' },
];

function DashboardRow({ item, title }: { item: ActionItem; title: string | null }) {
  const { t } = useTranslation();
  const context = useActionItemsContext();
  const [busy, setBusy] = useState(false);
  const toggle = async () => {
    if (busy) return;
    setBusy(true);
    try {
      await context.service.toggleCompleted(item.id);
      reloadAll(context);
    } catch (error) {
      console.error('[DashboardActionItems] toggle error:', error);
    } finally {
      setBusy(false);
    }
  };
  return (
    <li
      className="ai-row"
      data-completed={item.isCompleted ? '' : undefined}
      data-testid="dashboard-action-item"
    >
      <PriorityStripe priority={item.priority} />
      <Checkbox
        checked={item.isCompleted}
        label={t('actionItems.markCompleted')}
        disabled={busy}
        onCheckedChange={() => void toggle()}
      />
      <div className="ai-briefing-main">
        <span className="ai-text">{item.text}</span>
        {title !== null && item.meetingId && (
          <Link
            className="ai-meeting-link ai-small"
            to={`/meeting-details?id=${encodeURIComponent(item.meetingId)}`}
          >
            {title}
          </Link>
        )}
      </div>
    </li>
  );
}

// The home page's column of action items: three tabs over the first seven items.
export function DashboardActionItems() {
  const { t } = useTranslation();
  const { items, openCount, isLoading } = useActionItemsContext();
  const titleOf = useMeetingTitles();
  const [tab, setTab] = useState<DashboardTab>('open');
  const listed = dashboardItems(items, tab);
  const badge = countBadge(openCount);
  return (
    <section className="dashboard-card ai-dashboard" data-testid="dashboard-action-items">
      <div className="dashboard-card-header">
        <h2 className="dashboard-card-title">
          {t('actionItems.title')}
          {badge && <span className="ai-badge ai-nums">{badge}</span>}
        </h2>
        <Link className="ai-link-button" to="/action-items">
          {t('actionItems.viewAll')}
        </Link>
      </div>
      <div className="ai-tabs" role="tablist">
        {TABS.map(({ tab: id, key }) => (
          <button
            key={id}
            type="button"
            role="tab"
            aria-selected={tab === id}
            className="ai-tab"
            onClick={() => setTab(id)}
          >
            {t(key)}
          </button>
        ))}
      </div>
      {isLoading ? (
        <div aria-busy="true">
          {[0, 1, 2].map((i) => (
            <div key={i} className="dashboard-skeleton dashboard-skeleton-row" />
          ))}
        </div>
      ) : listed.length === 0 ? (
        <p className="dashboard-empty">
          {t(tab === 'high' ? 'actionItems.noHighItems' : 'actionItems.noOpenItems')}
        </p>
      ) : (
        <>
          <ul className="ai-list">
            {listed.slice(0, DASHBOARD_LIMIT).map((item) => (
              <DashboardRow
                key={item.id}
                item={item}
                title={
                  item.meetingId ? (titleOf(item.meetingId) ?? t('actionItems.untitled')) : null
                }
              />
            ))}
          </ul>
          {listed.length > DASHBOARD_LIMIT && (
            <Link className="ai-link-button" to="/action-items" data-testid="dashboard-view-all">
              {t('actionItems.viewAllCount', { count: listed.length })}
            </Link>
          )}
        </>
      )}
    </section>
  );
}
