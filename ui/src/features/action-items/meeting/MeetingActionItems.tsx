import { ListChecks, RefreshCw } from 'lucide-react';
import { useCallback, useEffect, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';

import { Dialog, IconButton, notify, Spinner } from '../../../components';
import {
  listen as bridgeListen,
  type EventHandler,
  type UnlistenFn,
} from '../../../services/events';
import { useActionItemsContext } from '../ActionItemsProvider';
import { itemsMarkdown } from '../listing';
import { ActionItemRow, AddItemInput } from '../rows';
import type { ActionItem, ReviewBatch } from '../types';
import { reloadAll } from '../useMeetingTitles';
import '../actionItems.css';

type Listen = (event: string, handler: EventHandler) => Promise<UnlistenFn>;

// The meeting's items, reloaded whenever the page-wide list changes.
function useMeetingItems(meetingId: string) {
  const { items: all, service } = useActionItemsContext();
  const [items, setItems] = useState<ActionItem[] | null>(null);
  const load = useCallback(async () => {
    try {
      setItems(await service.getByMeeting(meetingId));
    } catch (error) {
      console.error('[ActionItems] Failed to load meeting action items:', error);
    }
  }, [service, meetingId]);
  useEffect(() => {
    void Promise.resolve().then(load);
  }, [load, all]);
  return { items, load };
}

function Counts({ items }: { items: readonly ActionItem[] }) {
  const { t } = useTranslation();
  const open = items.filter((item) => !item.isCompleted).length;
  const completed = items.length - open;
  const parts = [
    open > 0 ? t('actionItems.openCount', { count: open }) : null,
    completed > 0 ? t('actionItems.completedCount', { count: completed }) : null,
  ].filter(Boolean);
  return <p className="ai-muted ai-nums">{parts.join(' · ')}</p>;
}

// The sheet of one meeting's items, opened from the meeting header.
export function ActionItemsMeetingSheet({
  meetingId,
  open,
  onOpenChange,
}: {
  meetingId: string;
  open: boolean;
  onOpenChange: (open: boolean) => void;
}) {
  const { t } = useTranslation();
  const context = useActionItemsContext();
  const { items, load } = useMeetingItems(meetingId);
  const changed = useCallback(() => {
    void load();
    reloadAll(context);
  }, [load, context]);
  return (
    <Dialog
      open={open}
      onOpenChange={onOpenChange}
      title={t('actionItems.title')}
      description={
        items && items.length > 0 ? <Counts items={items} /> : t('actionItems.noItemsForMeeting')
      }
      closeLabel={t('common.close')}
      testId="meeting-action-items-sheet"
    >
      {items === null ? (
        <Spinner label={t('common.loading')} />
      ) : (
        <ul className="ai-list">
          {items.map((item) => (
            <ActionItemRow key={item.id} item={item} onChanged={changed} />
          ))}
        </ul>
      )}
    </Dialog>
  );
}

// The meeting header's count of open items; it opens the meeting's sheet.
export function MeetingActionItemsCount({ meetingId }: { meetingId: string }) {
  const { t } = useTranslation();
  const { items } = useMeetingItems(meetingId);
  const [open, setOpen] = useState(false);
  const openCount = items?.filter((item) => !item.isCompleted).length ?? 0;
  const label =
    openCount > 0 ? t('meeting.actionItemCount', { count: openCount }) : t('meeting.noActionItems');
  return (
    <>
      <button
        type="button"
        className="ai-header-count"
        disabled={!items || items.length === 0}
        onClick={() => setOpen(true)}
        data-testid="meeting-action-items-count"
      >
        <ListChecks size={14} aria-hidden="true" />
        {label}
      </button>
      {open && <ActionItemsMeetingSheet meetingId={meetingId} open={open} onOpenChange={setOpen} />}
    </>
  );
}

export interface MeetingRef {
  id: string;
  title: string;
  created_at: string;
}

// What the summary panel's "Action Items" tab shows: the content, the open count for the
// tab label, the toolbar's re-scan button and the text of its copy button.
export interface ActionItemsTab {
  content: ReactNode;
  openCount: number;
  rescanButton?: ReactNode;
  copyText?: () => string;
}

// The summary panel's "Action Items" tab for one meeting.
export function useActionItemsTab(
  meeting: MeetingRef,
  listen: Listen = bridgeListen,
): ActionItemsTab {
  const { t } = useTranslation();
  const context = useActionItemsContext();
  const { service, isExtracting, refetchItems, refetchOpenCount } = context;
  const { items, load } = useMeetingItems(meeting.id);
  const [extractedCount, setExtractedCount] = useState<number | null>(null);
  const [scanning, setScanning] = useState(false);
  const reloadPageWide = useCallback(
    () => reloadAll({ refetchItems, refetchOpenCount }),
    [refetchItems, refetchOpenCount],
  );

  const loadExtracted = useCallback(async () => {
    try {
      setExtractedCount(await service.getExtractedCount(meeting.id));
    } catch (error) {
      console.error('[ActionItems] Failed to read the extracted count:', error);
    }
  }, [service, meeting.id]);
  useEffect(() => {
    void Promise.resolve().then(loadExtracted);
  }, [loadExtracted]);

  useEffect(() => {
    const stop = listen('action-items-extracted', (event) => {
      const batch = event.payload as ReviewBatch | null;
      if (batch?.meetingId !== meeting.id) return;
      setScanning(false);
      void load();
      void loadExtracted();
      reloadPageWide();
    });
    return () => {
      void stop.then((unlisten) => unlisten());
    };
  }, [listen, meeting.id, load, loadExtracted, reloadPageWide]);

  const changed = useCallback(() => {
    void load();
    reloadPageWide();
  }, [load, reloadPageWide]);
  const running = scanning || isExtracting;
  const scan = async () => {
    if (running) return;
    setScanning(true);
    try {
      await service.scan(meeting.id);
    } catch (error) {
      console.error('[ActionItems] Failed to scan for action items:', error);
      notify.error(t('actionItems.failedScan'));
      setScanning(false);
    }
  };
  const add = async (text: string) => {
    try {
      await service.add({ meetingId: meeting.id, text });
      changed();
    } catch (error) {
      console.error('[ActionItems] Failed to add action item:', error);
      notify.error(t('actionItems.failedAdd'));
    }
  };

  const list = items ?? [];
  const open = list.filter((item) => !item.isCompleted).length;
  const content = (
    <div className="ai-tab-content" data-testid="meeting-action-items-tab">
      <AddItemInput onAdd={add} testId="meeting-action-items-add" />
      {items === null ? (
        <Spinner label={t('common.loading')} />
      ) : list.length === 0 ? (
        <div className="empty-state ai-empty ai-empty-small">
          <p>{t('actionItems.noItemsForMeeting')}</p>
          <p className="ai-muted ai-small">{t('actionItems.typeToAdd')}</p>
          <button
            type="button"
            className="ai-link-button"
            disabled={running}
            onClick={() => void scan()}
            data-testid="rescan-transcript"
          >
            {running ? t('actionItems.scanningTranscript') : t('actionItems.rescanTranscript')}
          </button>
        </div>
      ) : (
        <>
          <p className="ai-muted ai-nums">
            {t('actionItems.tabCounts', { open, completed: list.length - open })}
          </p>
          <ul className="ai-list">
            {list.map((item) => (
              <ActionItemRow key={item.id} item={item} onChanged={changed} />
            ))}
          </ul>
        </>
      )}
    </div>
  );
  const rescanButton =
    extractedCount === 0 ? (
      <IconButton
        label={running ? t('actionItems.scanning') : t('actionItems.rescanTranscript')}
        icon={<RefreshCw size={14} aria-hidden="true" />}
        disabled={running}
        onClick={() => void scan()}
        data-testid="rescan-toolbar"
      />
    ) : undefined;
  return {
    content,
    openCount: open,
    rescanButton,
    copyText:
      list.length > 0
        ? () => itemsMarkdown(meeting.title, new Date(meeting.created_at), list)
        : undefined,
  };
}
