import { CheckCircle2, Search, X } from 'lucide-react';
import { useCallback, useEffect, useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useNavigate, useSearchParams } from 'react-router';

import { notify, Spinner } from '../../../components';
import { useActionItemsContext } from '../ActionItemsProvider';
import { BriefingCard } from '../briefing/BriefingCard';
import { FilterMenu } from './FilterMenu';
import {
  createdDateText,
  DEFAULT_FILTERS,
  filtersActive,
  filtersFromParam,
  visibleItems,
  type DueFilter,
  type Filters,
  type PriorityFilter,
  type SortChoice,
  type StatusFilter,
  type TitleOf,
} from '../listing';
import {
  AddItemInput,
  CompleteBox,
  DeleteButton,
  DueControl,
  PriorityButtons,
  PriorityStripe,
} from '../rows';
import type { ActionItem } from '../types';
import { reloadAll, useMeetingTitles } from '../useMeetingTitles';
import '../actionItems.css';

export const meetingItemsPath = (meetingId: string) =>
  `/meeting-details?id=${encodeURIComponent(meetingId)}&tab=action-items`;

// The address's parameters, read once when the page opens.
function useOpeningParams(): { filters: Filters; restore: boolean } {
  const [params, setParams] = useSearchParams();
  const [opening] = useState(() => ({
    filters: { ...DEFAULT_FILTERS, ...(filtersFromParam(params.get('filter')) ?? {}) },
    restore: params.get('briefing') === 'restore',
    had: params.has('filter') || params.has('briefing'),
  }));
  useEffect(() => {
    if (!opening.had) return;
    setParams(
      (current) => {
        const next = new URLSearchParams(current);
        next.delete('filter');
        next.delete('briefing');
        return next;
      },
      { replace: true },
    );
  }, [opening, setParams]);
  return opening;
}

function MeetingCell({ item, titleOf }: { item: ActionItem; titleOf: TitleOf }) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  if (!item.meetingId) return <span className="ai-muted">—</span>;
  const title = titleOf(item.meetingId) ?? t('actionItems.untitled');
  const meetingId = item.meetingId;
  return (
    <button
      type="button"
      className="ai-meeting-link"
      title={title}
      onClick={() => void navigate(meetingItemsPath(meetingId))}
    >
      {title}
    </button>
  );
}

function ActionItemTableRow({
  item,
  titleOf,
  onChanged,
}: {
  item: ActionItem;
  titleOf: TitleOf;
  onChanged: () => void;
}) {
  const now = new Date();
  return (
    <tr
      className="ai-table-row"
      data-completed={item.isCompleted ? '' : undefined}
      data-testid="action-item-row"
      data-item={item.id}
    >
      <td className="ai-stripe-cell">
        <PriorityStripe priority={item.priority} />
      </td>
      <td>
        <CompleteBox item={item} onChanged={onChanged} />
      </td>
      <td className="ai-text">{item.text}</td>
      <td className="ai-cell-clip">
        <MeetingCell item={item} titleOf={titleOf} />
      </td>
      <td className="ai-due-cell">
        <DueControl item={item} onChanged={onChanged} />
      </td>
      <td className="ai-muted ai-nums">{createdDateText(item.createdAt, now)}</td>
      <td>
        <PriorityButtons item={item} onChanged={onChanged} />
      </td>
      <td>
        <span className="ai-hover">
          <DeleteButton item={item} onChanged={onChanged} />
        </span>
      </td>
    </tr>
  );
}

function FilterBar({
  filters,
  setFilters,
}: {
  filters: Filters;
  setFilters: (change: (filters: Filters) => Filters) => void;
}) {
  const { t } = useTranslation();
  const set =
    <K extends keyof Filters>(key: K) =>
    (value: Filters[K]) =>
      setFilters((f) => ({ ...f, [key]: value }));
  const sorts: { value: SortChoice; label: string }[] = [
    { value: 'priority', label: t('actionItems.sortPriority') },
    { value: 'due-date', label: t('actionItems.sortDueDate') },
    { value: 'newest', label: t('actionItems.sortNewest') },
    { value: 'oldest', label: t('actionItems.sortOldest') },
    { value: 'meeting', label: t('actionItems.sortMeeting') },
  ];
  const statuses: { value: StatusFilter; label: string }[] = [
    { value: 'open', label: t('actionItems.open') },
    { value: 'completed', label: t('actionItems.completed') },
    { value: 'all', label: t('actionItems.all') },
  ];
  const priorities: { value: PriorityFilter; label: string }[] = [
    { value: 'all', label: t('actionItems.allPriorities') },
    { value: 'high', label: t('actionItems.high') },
    { value: 'medium', label: t('actionItems.medium') },
    { value: 'low', label: t('actionItems.low') },
  ];
  const dues: { value: DueFilter; label: string }[] = [
    { value: 'all', label: t('actionItems.all') },
    { value: 'overdue', label: t('actionItems.overdue') },
    { value: 'due-today', label: t('actionItems.dueToday') },
    { value: 'due-soon', label: t('actionItems.dueSoon') },
    { value: 'has-due-date', label: t('actionItems.hasDueDate') },
    { value: 'no-due-date', label: t('actionItems.noDueDate') },
  ];
  const labelOf = <T extends string>(list: { value: T; label: string }[], value: T) =>
    list.find((choice) => choice.value === value)?.label ?? value;
  return (
    <div className="ai-filters" data-testid="action-items-filters">
      <div className="ai-input ai-search">
        <Search size={14} aria-hidden="true" className="ai-muted" />
        <input
          className="ai-input-field"
          value={filters.search}
          placeholder={t('actionItems.searchPlaceholder')}
          aria-label={t('actionItems.searchPlaceholder')}
          onChange={(event) => set('search')(event.target.value)}
          data-testid="action-items-search"
        />
        {filters.search && (
          <button
            type="button"
            className="ai-icon"
            aria-label={t('common.clear')}
            onClick={() => set('search')('')}
          >
            <X size={14} aria-hidden="true" />
          </button>
        )}
      </div>
      <FilterMenu
        label={t('actionItems.sortLabel')}
        shown={labelOf(sorts, filters.sort)}
        value={filters.sort}
        choices={sorts}
        onChange={set('sort')}
        testId="sort-menu"
      />
      <FilterMenu
        label={t('actionItems.statusLabel')}
        shown={labelOf(statuses, filters.status)}
        value={filters.status}
        choices={statuses}
        onChange={set('status')}
        testId="status-menu"
      />
      <FilterMenu
        label={t('actionItems.filterPriority')}
        shown={
          filters.priority === 'all'
            ? t('actionItems.filterPriority')
            : labelOf(priorities, filters.priority)
        }
        value={filters.priority}
        choices={priorities}
        onChange={set('priority')}
        testId="priority-menu"
      />
      <FilterMenu
        label={t('actionItems.filterDueDate')}
        shown={filters.due === 'all' ? t('actionItems.filterDueDate') : labelOf(dues, filters.due)}
        value={filters.due}
        choices={dues}
        onChange={set('due')}
        testId="due-menu"
      />
      {filtersActive(filters) && (
        <button
          type="button"
          className="ai-link-button"
          onClick={() => setFilters(() => DEFAULT_FILTERS)}
        >
          {t('actionItems.clearFilters')}
        </button>
      )}
    </div>
  );
}

// The action-items page: new items, the daily briefing, the filters and the table of items.
export function ActionItemsPage() {
  const { t } = useTranslation();
  const context = useActionItemsContext();
  const { items, openCount, isLoading, service, briefingCache } = context;
  const titleOf = useMeetingTitles();
  const opening = useOpeningParams();
  const [filters, setFilterState] = useState<Filters>(opening.filters);
  const setFilters = useCallback(
    (change: (filters: Filters) => Filters) => setFilterState(change),
    [],
  );
  const reload = useCallback(() => reloadAll(context), [context]);
  const shown = useMemo(
    () => visibleItems(items, filters, titleOf, new Date()),
    [items, filters, titleOf],
  );
  const [startExpanded] = useState(() => opening.restore || Object.keys(briefingCache).length > 0);

  if (isLoading) {
    return (
      <div className="ai-page" data-testid="action-items-page">
        <Spinner label={t('common.loading')} />
      </div>
    );
  }
  const completed = items.filter((item) => item.isCompleted).length;
  const add = async (text: string) => {
    try {
      await service.add({ text });
      reload();
    } catch (error) {
      console.error('[ActionItemsPage] Failed to add action item:', error);
      notify.error(t('actionItems.failedAdd'));
    }
  };

  return (
    <div className="ai-page" data-testid="action-items-page">
      <header className="ai-page-header">
        <h1>{t('actionItems.title')}</h1>
        {items.length > 0 && (
          <p className="ai-muted ai-nums" data-testid="action-items-counts">
            {t('actionItems.openCount', { count: openCount })} ·{' '}
            {t('actionItems.completedCount', { count: completed })}
          </p>
        )}
      </header>
      <AddItemInput onAdd={add} testId="action-items-add" />
      <BriefingCard startExpanded={startExpanded} onReload={reload} />
      {items.length > 0 && <FilterBar filters={filters} setFilters={setFilters} />}
      {items.length === 0 ? (
        <div className="empty-state ai-empty" data-testid="action-items-empty">
          <CheckCircle2 size={32} aria-hidden="true" />
          <h2>{t('actionItems.allClear')}</h2>
          <p className="ai-muted">{t('actionItems.noItems')}</p>
        </div>
      ) : shown.length === 0 ? (
        <div className="empty-state ai-empty" data-testid="action-items-no-match">
          <p className="ai-muted">{t('actionItems.noMatch')}</p>
          <button
            type="button"
            className="ai-link-button"
            onClick={() => setFilters(() => DEFAULT_FILTERS)}
          >
            {t('actionItems.clearFilters')}
          </button>
        </div>
      ) : (
        <table className="ai-table" data-testid="action-items-table">
          <colgroup>
            <col style={{ width: 6 }} />
            <col style={{ width: 26 }} />
            <col />
            <col style={{ width: 120 }} />
            <col style={{ width: 80 }} />
            <col style={{ width: 72 }} />
            <col style={{ width: 60 }} />
            <col style={{ width: 28 }} />
          </colgroup>
          <thead>
            <tr>
              <th />
              <th />
              <th>{t('actionItems.columnItem')}</th>
              <th>{t('actionItems.columnMeeting')}</th>
              <th>{t('actionItems.columnDue')}</th>
              <th>{t('actionItems.columnAdded')}</th>
              <th>{t('actionItems.columnPriority')}</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {shown.map((item) => (
              <ActionItemTableRow key={item.id} item={item} titleOf={titleOf} onChanged={reload} />
            ))}
          </tbody>
        </table>
      )}
    </div>
  );
}
