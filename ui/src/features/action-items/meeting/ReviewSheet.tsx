import { ChevronDown, ChevronUp } from 'lucide-react';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';

import { Button } from '../../../components/Button';
import { Checkbox } from '../../../components/Checkbox';
import { Dialog } from '../../../components/Dialog';
import { notify } from '../../../components/Toaster';
import { useActionItemsContext } from '../ActionItemsProvider';
import { PriorityStripe } from '../rows';
import { lowerPriority, raisePriority } from '../state';
import type { Priority, ReviewBatch } from '../types';
import '../actionItems.css';

interface Choice {
  selected: boolean;
  priority: string;
}

function choicesOf(batch: ReviewBatch): Record<string, Choice> {
  return Object.fromEntries(
    batch.items.map((item) => [item.id, { selected: true, priority: item.priority || 'medium' }]),
  );
}

// The review of freshly extracted items, shown while a batch is pending; mounted once at the
// application's root. Closing it keeps every extracted item stored.
export function ReviewSheet() {
  const { pendingReview } = useActionItemsContext();
  if (!pendingReview) return null;
  // A new batch starts a fresh selection.
  return (
    <ReviewBody
      key={`${pendingReview.meetingId}:${pendingReview.items.map((i) => i.id).join()}`}
      batch={pendingReview}
    />
  );
}

function ReviewBody({ batch }: { batch: ReviewBatch }) {
  const { t } = useTranslation();
  const { service, setPendingReview, refetchItems, refetchOpenCount } = useActionItemsContext();
  const [choices, setChoices] = useState(() => choicesOf(batch));
  const [busy, setBusy] = useState(false);
  const selected = batch.items.filter((item) => choices[item.id]?.selected);
  const rows = [...selected, ...batch.items.filter((item) => !choices[item.id]?.selected)];
  const update = (id: string, change: (choice: Choice) => Choice) =>
    setChoices((all) => ({ ...all, [id]: change(all[id]!) }));
  const close = () => {
    setPendingReview(null);
    void refetchItems();
    void refetchOpenCount();
  };
  const finish = async (keep: string[]) => {
    setBusy(true);
    try {
      await service.acceptReviewed({
        meetingId: batch.meetingId,
        itemsToKeep: keep,
        reviewItemIds: batch.items.map((item) => item.id),
      });
    } catch (error) {
      setBusy(false);
      if (keep.length) {
        notify.error(t('actionItems.failedSave'));
      } else {
        console.error('[ReviewSheet] Failed to dismiss action items:', error);
      }
      return;
    }
    await Promise.allSettled(
      keep.map((id) => service.setPriority(id, choices[id]!.priority as Priority)),
    );
    if (keep.length) notify.success(t('actionItems.saved', { count: keep.length }));
    close();
  };

  return (
    <Dialog
      open
      onOpenChange={(open) => {
        if (!open) setPendingReview(null);
      }}
      title={t('actionItems.reviewTitle', { count: batch.count })}
      description={t('actionItems.reviewDescription')}
      testId="action-items-review"
    >
      <ul className="review-list">
        {rows.map((item) => {
          const choice = choices[item.id]!;
          return (
            <li key={item.id} className={`review-row priority-${choice.priority}`}>
              <PriorityStripe priority={choice.priority} />
              <Checkbox
                checked={choice.selected}
                label={item.text}
                onCheckedChange={() => update(item.id, (c) => ({ ...c, selected: !c.selected }))}
              />
              <span className="ai-text">{item.text}</span>
              <button
                type="button"
                className="ai-icon"
                title={t(
                  choice.priority === 'high'
                    ? 'actionItems.highPriority'
                    : 'actionItems.increasePriority',
                )}
                onClick={() =>
                  update(item.id, (c) => ({ ...c, priority: raisePriority(c.priority) }))
                }
              >
                <ChevronUp size={14} />
              </button>
              <button
                type="button"
                className="ai-icon"
                title={t(
                  choice.priority === 'low'
                    ? 'actionItems.lowPriority'
                    : 'actionItems.decreasePriority',
                )}
                onClick={() =>
                  update(item.id, (c) => ({ ...c, priority: lowerPriority(c.priority) }))
                }
              >
                <ChevronDown size={14} />
              </button>
            </li>
          );
        })}
      </ul>
      <div className="dialog-actions">
        <Button variant="ghost" disabled={busy} onClick={() => void finish([])}>
          {t('actionItems.dismissAll')}
        </Button>
        <Button
          variant="primary"
          disabled={busy || selected.length === 0}
          onClick={() => void finish(selected.map((item) => item.id))}
        >
          {t('actionItems.keepItems', { count: selected.length })}
        </Button>
      </div>
    </Dialog>
  );
}
