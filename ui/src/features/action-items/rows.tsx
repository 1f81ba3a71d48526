import { ArrowDown, ArrowUp, CalendarDays, Trash2, X } from 'lucide-react';
import { useCallback, useRef, useState, type ReactElement } from 'react';
import { useTranslation } from 'react-i18next';

import { Checkbox, Popover } from '../../components';
import { useActionItemsContext } from './ActionItemsProvider';
import { dueDateText, dueStatus, quickDates } from './listing';
import type { ActionItem, Priority } from './types';

// One guard per row piece: a call is ignored while the piece's previous one runs; a failure
// is logged with the action, a success runs the piece's callback.
export function useServiceCall(tag: string, onSuccess: () => void) {
  const running = useRef(false);
  const [busy, setBusy] = useState(false);
  const run = useCallback(
    async (action: string, call: () => Promise<unknown>) => {
      if (running.current) return;
      running.current = true;
      setBusy(true);
      try {
        await call();
        onSuccess();
      } catch (error) {
        console.error(`${tag} Failed to ${action}:`, error);
      } finally {
        running.current = false;
        setBusy(false);
      }
    },
    [tag, onSuccess],
  );
  return { run, busy };
}

export interface RowPieceProps {
  item: ActionItem;
  onChanged: () => void;
}

export function PriorityStripe({ priority }: { priority: string }) {
  return <span className="ai-stripe" data-priority={priority} aria-hidden="true" />;
}

export function CompleteBox({
  item,
  onChanged,
  tag = '[ServiceCall]',
}: RowPieceProps & { tag?: string }) {
  const { t } = useTranslation();
  const { service } = useActionItemsContext();
  const { run, busy } = useServiceCall(tag, onChanged);
  return (
    <Checkbox
      checked={item.isCompleted}
      label={t('actionItems.markCompleted')}
      disabled={busy}
      onCheckedChange={() => void run('toggle completed', () => service.toggleCompleted(item.id))}
      testId="action-item-check"
    />
  );
}

// The picker's body: three quick dates, a date field and, for a dated item, its removal.
function DuePickerBody({
  item,
  onPick,
}: {
  item: ActionItem;
  onPick: (date: string | null) => void;
}) {
  const { t } = useTranslation();
  const quick = quickDates(new Date());
  return (
    <div className="ai-picker" data-testid="due-picker">
      <div className="ai-picker-quick">
        <button type="button" className="ai-chip" onClick={() => onPick(quick.today)}>
          {t('actionItems.today')}
        </button>
        <button type="button" className="ai-chip" onClick={() => onPick(quick.tomorrow)}>
          {t('actionItems.tomorrow')}
        </button>
        <button type="button" className="ai-chip" onClick={() => onPick(quick.nextWeek)}>
          {t('actionItems.nextWeek')}
        </button>
      </div>
      <input
        type="date"
        className="ai-date-field"
        aria-label={t('actionItems.setDueDate')}
        defaultValue={item.dueDate ?? ''}
        onChange={(event) => {
          if (event.target.value) onPick(event.target.value);
        }}
      />
      {item.dueDate && (
        <button type="button" className="ai-link-button" onClick={() => onPick(null)}>
          {t('actionItems.removeDueDate')}
        </button>
      )}
    </div>
  );
}

// A pop-over due-date picker opened by `trigger`; it closes on a successful change.
export function DuePicker({ item, onChanged, trigger }: RowPieceProps & { trigger: ReactElement }) {
  const { service } = useActionItemsContext();
  const [open, setOpen] = useState(false);
  const done = useCallback(() => {
    setOpen(false);
    onChanged();
  }, [onChanged]);
  const { run } = useServiceCall('[ServiceCall]', done);
  return (
    <Popover open={open} onOpenChange={setOpen} trigger={trigger} width={220}>
      <DuePickerBody
        item={item}
        onPick={(date) => void run('set due date', () => service.setDueDate(item.id, date))}
      />
    </Popover>
  );
}

const BADGE_KEYS: Record<string, string> = {
  overdue: 'actionItems.overdue',
  'due-today': 'actionItems.dueToday',
};

// The due badge of a dated item; it opens the picker.
export function DueBadge({ item, onChanged }: RowPieceProps) {
  const { t } = useTranslation();
  const now = new Date();
  const status = dueStatus(item.dueDate, now);
  if (!item.dueDate || !status) return null;
  const key = BADGE_KEYS[status];
  const text = key ? t(key) : `${t('actionItems.dueSoonLabel')} ${dueDateText(item.dueDate, now)}`;
  return (
    <DuePicker
      item={item}
      onChanged={onChanged}
      trigger={
        <button type="button" className="ai-due" data-status={status} data-testid="due-badge">
          {text}
        </button>
      }
    />
  );
}

// The due place of an open item: its badge when dated, else a calendar button; nothing once done.
export function DueControl({ item, onChanged }: RowPieceProps) {
  const { t } = useTranslation();
  if (item.isCompleted) return null;
  if (item.dueDate) return <DueBadge item={item} onChanged={onChanged} />;
  return (
    <DuePicker
      item={item}
      onChanged={onChanged}
      trigger={
        <button
          type="button"
          className="ai-icon"
          title={t('actionItems.setDueDate')}
          aria-label={t('actionItems.setDueDate')}
        >
          <CalendarDays size={14} aria-hidden="true" />
        </button>
      }
    />
  );
}

export function SetDueButton({ item, onChanged }: RowPieceProps) {
  const { t } = useTranslation();
  const label = item.dueDate
    ? `${t('actionItems.dueLabel')}: ${dueDateText(item.dueDate, new Date())}`
    : t('actionItems.setDueDate');
  return (
    <DuePicker
      item={item}
      onChanged={onChanged}
      trigger={
        <button type="button" className="ai-icon" title={label} aria-label={label}>
          <CalendarDays size={14} aria-hidden="true" />
        </button>
      }
    />
  );
}

// "high" and "low": pressing the item's own level sets "medium".
export function PriorityButtons({ item, onChanged }: RowPieceProps) {
  const { t } = useTranslation();
  const { service } = useActionItemsContext();
  const { run, busy } = useServiceCall('[ServiceCall]', onChanged);
  const button = (level: 'high' | 'low') => {
    const own = item.priority === level;
    const title = own
      ? t('actionItems.resetToMedium')
      : t(level === 'high' ? 'actionItems.setHighPriority' : 'actionItems.setLowPriority');
    const next: Priority = own ? 'medium' : level;
    return (
      <button
        type="button"
        className="ai-icon"
        data-level={level}
        aria-pressed={own}
        title={title}
        aria-label={title}
        disabled={busy}
        onClick={() => void run('set priority', () => service.setPriority(item.id, next))}
      >
        {level === 'high' ? (
          <ArrowUp size={14} aria-hidden="true" />
        ) : (
          <ArrowDown size={14} aria-hidden="true" />
        )}
      </button>
    );
  };
  return (
    <span className="ai-priority-buttons">
      {button('high')}
      {button('low')}
    </span>
  );
}

export function DeleteButton({ item, onChanged }: RowPieceProps) {
  const { t } = useTranslation();
  const { service } = useActionItemsContext();
  const { run, busy } = useServiceCall('[ServiceCall]', onChanged);
  return (
    <button
      type="button"
      className="ai-icon ai-delete"
      title={t('common.delete')}
      aria-label={t('common.delete')}
      disabled={busy}
      onClick={() => void run('delete action item', () => service.delete(item.id))}
    >
      <Trash2 size={14} aria-hidden="true" />
    </button>
  );
}

// The icon that marks a high or low item outside the hover.
export function PriorityMark({ priority }: { priority: string }) {
  if (priority === 'high')
    return <ArrowUp size={12} className="ai-mark" data-level="high" aria-hidden="true" />;
  if (priority === 'low')
    return <ArrowDown size={12} className="ai-mark" data-level="low" aria-hidden="true" />;
  return null;
}

// A full row of the meeting page: stripe, check box, text, due badge; the edit buttons show
// while the pointer is over it.
export function ActionItemRow({ item, onChanged }: RowPieceProps) {
  return (
    <li
      className="ai-row"
      data-completed={item.isCompleted ? '' : undefined}
      data-testid="action-item-row"
    >
      <PriorityStripe priority={item.priority} />
      <CompleteBox item={item} onChanged={onChanged} />
      <span className="ai-text">{item.text}</span>
      {!item.isCompleted && <DueBadge item={item} onChanged={onChanged} />}
      <span className="ai-hover">
        <PriorityButtons item={item} onChanged={onChanged} />
        <SetDueButton item={item} onChanged={onChanged} />
        <DeleteButton item={item} onChanged={onChanged} />
      </span>
      <span className="ai-rest">
        <PriorityMark priority={item.priority} />
      </span>
    </li>
  );
}

// The input line for a new item; Enter adds its trimmed text.
export function AddItemInput({
  onAdd,
  testId,
}: {
  onAdd: (text: string) => Promise<void>;
  testId: string;
}) {
  const { t } = useTranslation();
  const [text, setText] = useState('');
  return (
    <div className="ai-input">
      <input
        className="ai-input-field"
        value={text}
        placeholder={t('actionItems.addPlaceholder')}
        aria-label={t('actionItems.addPlaceholder')}
        onChange={(event) => setText(event.target.value)}
        onKeyDown={(event) => {
          if (event.key !== 'Enter') return;
          const trimmed = text.trim();
          if (!trimmed) return;
          setText('');
          void onAdd(trimmed);
        }}
        data-testid={testId}
      />
      {text && (
        <button
          type="button"
          className="ai-icon"
          aria-label={t('common.clear')}
          onClick={() => setText('')}
        >
          <X size={14} aria-hidden="true" />
        </button>
      )}
    </div>
  );
}
