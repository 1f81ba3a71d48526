import {
  ChevronDown,
  ChevronRight,
  Clock,
  LayoutGrid,
  RefreshCw,
  Sparkles,
  Target,
} from 'lucide-react';
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { useNavigate } from 'react-router';

import { Button, Dialog, Spinner } from '../../../components';
import { useActionItemsContext } from '../ActionItemsProvider';
import { daysSinceCreated, itemScore, staleItems, type TitleOf } from '../listing';
import {
  CompleteBox,
  DeleteButton,
  DueControl,
  PriorityButtons,
  PriorityMark,
  PriorityStripe,
} from '../rows';
import type { ActionItem, DailyBriefing, GamePlanItem, ThemeCluster } from '../types';
import { useMeetingTitles } from '../useMeetingTitles';

export const GREETING_PREVIEW = 80;
export const CLUSTER_SHOWN = 3;

const MODES = [
  {
    mode: 'game_plan',
    label: 'briefing.gamePlan',
    tip: 'briefing.gamePlanDescription',
    icon: Target,
  },
  { mode: 'themes', label: 'briefing.themes', tip: 'briefing.themesDescription', icon: LayoutGrid },
  { mode: 'stale', label: 'briefing.stale', tip: 'briefing.staleDescription', icon: Clock },
] as const;

export function greetingPreview(greeting: string): string {
  return greeting.length > GREETING_PREVIEW
    ? `${greeting.slice(0, GREETING_PREVIEW)}...`
    : greeting;
}

// Entries of a game-plan list matched to open items; `undated` keeps only items without a
// due date.
export function matchEntries(
  entries: readonly GamePlanItem[],
  items: readonly ActionItem[],
  undated = false,
): { entry: GamePlanItem; item: ActionItem }[] {
  const byId = new Map(items.map((item) => [item.id, item]));
  return entries.flatMap((entry) => {
    const item = byId.get(entry.id);
    if (!item || item.isCompleted || (undated && item.dueDate)) return [];
    return [{ entry, item }];
  });
}

// A cluster's open items, highest score first.
export function clusterItems(
  cluster: ThemeCluster,
  items: readonly ActionItem[],
  now: Date,
): { summary: string; item: ActionItem }[] {
  const byId = new Map(items.map((item) => [item.id, item]));
  return cluster.items
    .flatMap((entry) => {
      const item = byId.get(entry.id);
      return item && !item.isCompleted ? [{ summary: entry.summary, item }] : [];
    })
    .map((match) => ({ ...match, score: itemScore(match.item, now) }))
    .sort((a, b) => b.score - a.score)
    .map(({ summary, item }) => ({ summary, item }));
}

function BriefingItemRow({
  item,
  summary,
  reason,
  titleOf,
  onChanged,
}: {
  item: ActionItem;
  summary?: string;
  reason?: string;
  titleOf: TitleOf;
  onChanged: () => void;
}) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const [showOwn, setShowOwn] = useState(false);
  const [showWhy, setShowWhy] = useState(false);
  const text = summary || item.text;
  const differs = !!summary && summary !== item.text;
  const title = item.meetingId ? titleOf(item.meetingId) : undefined;
  const meetingId = item.meetingId;
  return (
    <li
      className="ai-row ai-briefing-row"
      data-completed={item.isCompleted ? '' : undefined}
      data-testid="briefing-row"
    >
      <PriorityStripe priority={item.priority} />
      <CompleteBox item={item} onChanged={onChanged} tag="[BriefingItemRow]" />
      <div className="ai-briefing-main">
        {differs ? (
          <button
            type="button"
            className="ai-text ai-text-button"
            onClick={() => setShowOwn((v) => !v)}
          >
            {text}
          </button>
        ) : (
          <span className="ai-text">{text}</span>
        )}
        {showOwn && <p className="ai-muted ai-small">{item.text}</p>}
        {(title !== undefined || reason) && (
          <div className="ai-briefing-links">
            {title !== undefined && meetingId && (
              <button
                type="button"
                className="ai-meeting-link"
                onClick={() =>
                  void navigate(
                    `/meeting-details?id=${encodeURIComponent(meetingId)}&tab=action-items`,
                  )
                }
              >
                {title}
              </button>
            )}
            {reason && (
              <button
                type="button"
                className="ai-link-button"
                onClick={() => setShowWhy((v) => !v)}
              >
                {t('actionItems.why')}
              </button>
            )}
          </div>
        )}
        {showWhy && reason && <p className="ai-muted ai-small ai-reason">{reason}</p>}
      </div>
      <DueControl item={item} onChanged={onChanged} />
      <span className="ai-hover">
        <PriorityButtons item={item} onChanged={onChanged} />
        <DeleteButton item={item} onChanged={onChanged} />
      </span>
      <span className="ai-rest">
        <PriorityMark priority={item.priority} />
      </span>
    </li>
  );
}

function Collapsible({
  label,
  children,
  testId,
}: {
  label: ReactNode;
  children: ReactNode;
  testId?: string;
}) {
  const [open, setOpen] = useState(false);
  return (
    <div className="ai-collapsible" data-testid={testId}>
      <button
        type="button"
        className="ai-group-toggle"
        aria-expanded={open}
        onClick={() => setOpen((v) => !v)}
      >
        {open ? (
          <ChevronDown size={14} aria-hidden="true" />
        ) : (
          <ChevronRight size={14} aria-hidden="true" />
        )}
        {label}
      </button>
      {open && children}
    </div>
  );
}

interface ViewProps {
  items: readonly ActionItem[];
  titleOf: TitleOf;
  onChanged: () => void;
}

function GroupRows({
  matches,
  titleOf,
  onChanged,
}: {
  matches: { entry: GamePlanItem; item: ActionItem }[];
} & Omit<ViewProps, 'items'>) {
  const { t } = useTranslation();
  if (matches.length === 0) return <p className="ai-muted ai-small">{t('briefing.noItems')}</p>;
  return (
    <ul className="ai-list">
      {matches.map(({ entry, item }) => (
        <BriefingItemRow
          key={item.id}
          item={item}
          summary={entry.summary}
          reason={entry.reason}
          titleOf={titleOf}
          onChanged={onChanged}
        />
      ))}
    </ul>
  );
}

function GamePlanView({
  analysis,
  ...props
}: ViewProps & { analysis: Extract<DailyBriefing['analysis'], { type: 'game_plan' }> }) {
  const { t } = useTranslation();
  const groups = {
    doNow: matchEntries(analysis.doNow, props.items),
    schedule: matchEntries(analysis.schedule, props.items, true),
    delegate: matchEntries(analysis.delegate ?? [], props.items),
    defer: matchEntries(analysis.defer ?? [], props.items),
  };
  const header = (key: string, count: number) => `${t(key)} (${count})`;
  return (
    <div className="ai-briefing-groups" data-testid="game-plan">
      <section className="ai-group" data-group="do-now">
        <h4>{header('briefing.doNow', groups.doNow.length)}</h4>
        <GroupRows matches={groups.doNow} titleOf={props.titleOf} onChanged={props.onChanged} />
      </section>
      <section className="ai-group" data-group="schedule">
        <h4>{header('briefing.schedule', groups.schedule.length)}</h4>
        <GroupRows matches={groups.schedule} titleOf={props.titleOf} onChanged={props.onChanged} />
      </section>
      <section className="ai-group" data-group="delegate">
        <Collapsible label={header('briefing.delegate', groups.delegate.length)}>
          <GroupRows
            matches={groups.delegate}
            titleOf={props.titleOf}
            onChanged={props.onChanged}
          />
        </Collapsible>
      </section>
      <section className="ai-group" data-group="defer">
        <Collapsible label={header('briefing.defer', groups.defer.length)}>
          <GroupRows matches={groups.defer} titleOf={props.titleOf} onChanged={props.onChanged} />
        </Collapsible>
      </section>
    </div>
  );
}

function ThemesView({
  analysis,
  ...props
}: ViewProps & { analysis: Extract<DailyBriefing['analysis'], { type: 'themes' }> }) {
  const { t } = useTranslation();
  const now = new Date();
  return (
    <div className="ai-briefing-groups" data-testid="themes">
      {analysis.clusters.map((cluster, index) => {
        const matched = clusterItems(cluster, props.items, now);
        if (matched.length === 0) return null;
        const first = matched.slice(0, CLUSTER_SHOWN);
        const rest = matched.slice(CLUSTER_SHOWN);
        return (
          <section
            className="ai-group"
            key={`${cluster.theme}-${index}`}
            data-testid="theme-cluster"
          >
            <h4>{`${cluster.theme} (${matched.length})`}</h4>
            <ul className="ai-list">
              {first.map(({ summary, item }) => (
                <BriefingItemRow
                  key={item.id}
                  item={item}
                  summary={summary}
                  reason={cluster.narrative}
                  titleOf={props.titleOf}
                  onChanged={props.onChanged}
                />
              ))}
            </ul>
            {rest.length > 0 && (
              <Collapsible
                label={t('briefing.moreItems', { count: rest.length })}
                testId="more-items"
              >
                <ul className="ai-list">
                  {rest.map(({ summary, item }) => (
                    <BriefingItemRow
                      key={item.id}
                      item={item}
                      summary={summary}
                      titleOf={props.titleOf}
                      onChanged={props.onChanged}
                    />
                  ))}
                </ul>
              </Collapsible>
            )}
          </section>
        );
      })}
    </div>
  );
}

function StaleView({ items, titleOf, onChanged }: ViewProps) {
  const { t } = useTranslation();
  const { service } = useActionItemsContext();
  const now = new Date();
  const stale = staleItems(items, now);
  const [confirm, setConfirm] = useState<'complete' | 'delete' | null>(null);
  const [busy, setBusy] = useState(false);
  if (stale.length === 0) {
    return (
      <div className="empty-state ai-empty ai-empty-small" data-testid="stale-empty">
        <Clock size={24} aria-hidden="true" />
        <p>{t('actionItems.noStaleItems')}</p>
        <p className="ai-muted ai-small">{t('actionItems.staleItemsHint')}</p>
      </div>
    );
  }
  const ids = stale.map((item) => item.id);
  const confirmed = async () => {
    const which = confirm;
    setConfirm(null);
    setBusy(true);
    try {
      if (which === 'complete') await service.bulkComplete(ids);
      else await service.bulkDelete(ids);
      onChanged();
    } catch (error) {
      console.error('[StaleView] Failed to update stale items:', error);
    } finally {
      setBusy(false);
    }
  };
  return (
    <div data-testid="stale-view">
      <div className="ai-group-header">
        <h4>{t('briefing.staleItems', { count: stale.length })}</h4>
        <Button size="sm" variant="ghost" disabled={busy} onClick={() => setConfirm('complete')}>
          {t('actionItems.completeAll')}
        </Button>
        <Button size="sm" variant="ghost" disabled={busy} onClick={() => setConfirm('delete')}>
          {t('actionItems.deleteAll')}
        </Button>
      </div>
      <ul className="ai-list">
        {stale.map((item) => (
          <BriefingItemRow
            key={item.id}
            item={item}
            reason={t('actionItems.createdDaysAgo', { count: daysSinceCreated(item, now) })}
            titleOf={titleOf}
            onChanged={onChanged}
          />
        ))}
      </ul>
      <Dialog
        open={confirm !== null}
        onOpenChange={(open) => {
          if (!open) setConfirm(null);
        }}
        title={t(
          confirm === 'delete' ? 'briefing.deleteAllStaleTitle' : 'briefing.completeAllStaleTitle',
        )}
        description={t(
          confirm === 'delete' ? 'briefing.deleteAllStaleText' : 'briefing.completeAllStaleText',
          { count: stale.length },
        )}
        width="sm"
        testId="stale-confirm"
      >
        <div className="dialog-actions">
          <Button variant="ghost" onClick={() => setConfirm(null)}>
            {t('common.cancel')}
          </Button>
          <Button
            variant={confirm === 'delete' ? 'danger' : 'primary'}
            onClick={() => void confirmed()}
          >
            {t(confirm === 'delete' ? 'briefing.deleteAll' : 'briefing.completeAll')}
          </Button>
        </div>
      </Dialog>
    </div>
  );
}

// The briefing's body: the mode buttons, refresh, and the view of the active mode.
export function BriefingContent({ onReload }: { onReload: () => void }) {
  const { t } = useTranslation();
  const {
    items,
    briefingCache,
    activeBriefingMode,
    setActiveBriefingMode,
    cacheBriefing,
    clearBriefingCache,
    service,
  } = useActionItemsContext();
  const titleOf = useMeetingTitles();
  const [generating, setGenerating] = useState(false);
  const lastAuto = useRef<string | null>(null);
  const running = useRef(false);

  const generate = useCallback(
    async (mode: string, clearFirst = false) => {
      running.current = true;
      setGenerating(true);
      try {
        const briefing = await service.generateDailyBriefing(mode);
        if (briefing) {
          if (clearFirst) clearBriefingCache();
          cacheBriefing(briefing);
        }
      } finally {
        running.current = false;
        setGenerating(false);
      }
    },
    [service, cacheBriefing, clearBriefingCache],
  );

  const cached = briefingCache[activeBriefingMode];
  useEffect(() => {
    if (activeBriefingMode === 'stale' || cached || running.current) return;
    if (lastAuto.current === activeBriefingMode) return;
    lastAuto.current = activeBriefingMode;
    generate(activeBriefingMode).catch((error: unknown) =>
      console.error('[BriefingContent] Auto-generate failed:', error),
    );
  }, [activeBriefingMode, cached, generating, generate]);

  const choose = (mode: string) => {
    if (generating) return;
    if (mode === activeBriefingMode) return;
    setActiveBriefingMode(mode);
    if (mode === 'stale' || briefingCache[mode]) return;
    lastAuto.current = mode;
    generate(mode).catch((error: unknown) =>
      console.error('[BriefingContent] Failed to generate briefing:', error),
    );
  };
  const refresh = () => {
    if (generating) return;
    if (activeBriefingMode === 'stale') {
      onReload();
      return;
    }
    generate(activeBriefingMode, true).catch((error: unknown) =>
      console.error('[BriefingContent] Failed to refresh briefing:', error),
    );
  };

  const modeLabel = MODES.find((m) => m.mode === activeBriefingMode)?.label ?? 'briefing.gamePlan';
  const view = { items, titleOf, onChanged: onReload };
  let body: ReactNode;
  if (activeBriefingMode === 'stale') {
    body = <StaleView {...view} />;
  } else if (!cached) {
    body = (
      <div className="ai-generating" data-testid="briefing-generating">
        <Spinner label={t('briefing.generating', { mode: t(modeLabel).toLowerCase() })} />
        <span className="ai-muted">
          {t('briefing.generating', { mode: t(modeLabel).toLowerCase() })}
        </span>
      </div>
    );
  } else {
    const analysis = cached.analysis;
    body = (
      <>
        <p className="ai-greeting" data-testid="briefing-greeting">
          {cached.greeting}
        </p>
        {activeBriefingMode === 'game_plan' && analysis?.type === 'game_plan' && (
          <GamePlanView analysis={analysis} {...view} />
        )}
        {activeBriefingMode === 'themes' && analysis?.type === 'themes' && (
          <ThemesView analysis={analysis} {...view} />
        )}
        {generating && <p className="ai-muted ai-small">{t('briefing.updating')}</p>}
      </>
    );
  }

  return (
    <div className="ai-briefing-content" data-testid="briefing-content">
      <div className="ai-modes" role="group" aria-label={t('briefing.dailyBriefing')}>
        {MODES.map(({ mode, label, tip, icon: Icon }) => (
          <button
            key={mode}
            type="button"
            className="ai-mode"
            title={t(tip)}
            aria-pressed={mode === activeBriefingMode}
            data-bright={mode === 'stale' || briefingCache[mode] ? '' : undefined}
            disabled={generating}
            onClick={() => choose(mode)}
            data-testid={`briefing-mode-${mode}`}
          >
            <Icon size={14} aria-hidden="true" />
            {t(label)}
          </button>
        ))}
        <button
          type="button"
          className="ai-icon ai-refresh"
          title={t('briefing.refreshBriefing')}
          aria-label={t('briefing.refreshBriefing')}
          data-spinning={generating ? '' : undefined}
          disabled={generating}
          onClick={refresh}
        >
          <RefreshCw size={14} aria-hidden="true" />
        </button>
      </div>
      {body}
    </div>
  );
}

// The page's daily-briefing card: a header that opens and shuts it, and its content.
export function BriefingCard({
  startExpanded,
  onReload,
}: {
  startExpanded: boolean;
  onReload: () => void;
}) {
  const { t } = useTranslation();
  const { briefingCache, activeBriefingMode } = useActionItemsContext();
  const [expanded, setExpanded] = useState(startExpanded);
  const count = Object.keys(briefingCache).length;
  const hadAny = useRef(count > 0);
  useEffect(() => {
    if (count > 0 && !hadAny.current) setExpanded(true);
    hadAny.current = count > 0;
  }, [count]);
  const cached = briefingCache[activeBriefingMode];
  return (
    <section
      className="ai-briefing-card"
      data-expanded={expanded ? '' : undefined}
      data-testid="briefing-card"
    >
      <button
        type="button"
        className="ai-briefing-header"
        aria-expanded={expanded}
        onClick={() => setExpanded((v) => !v)}
        data-testid="briefing-toggle"
      >
        <Sparkles size={16} aria-hidden="true" className="ai-accent" />
        <span className="ai-briefing-title">{t('briefing.dailyBriefing')}</span>
        {!expanded && (
          <span className="ai-muted ai-briefing-preview">
            {cached ? greetingPreview(cached.greeting) : t('briefing.clickToView')}
          </span>
        )}
        {expanded ? (
          <ChevronDown size={16} aria-hidden="true" />
        ) : (
          <ChevronRight size={16} aria-hidden="true" />
        )}
      </button>
      {expanded && <BriefingContent onReload={onReload} />}
    </section>
  );
}
