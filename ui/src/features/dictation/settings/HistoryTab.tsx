import { Copy, Search, Trash2 } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Button, Dialog, IconButton } from '../../../components';
import type { DictationBridge } from '../api';
import {
  appColor,
  appColorToken,
  appInitial,
  appInkToken,
  dayLabel,
  formatDuration,
  groupByDay,
  isLongText,
  searchHistory,
  textBlocks,
  unseen,
  wordCount,
} from './history';
import { HISTORY_PAGE_SIZE, type DictationService, type HistoryItem } from '../service';

// How many of the newest items a finished dictation reloads.
export const LIVE_REFRESH = 10;
const COPIED_MS = 1500;

export function AppBadge({ name }: { name: string | null | undefined }) {
  const color = appColor(name);
  return (
    <span
      className="dictation-app-badge"
      aria-hidden="true"
      style={{ background: appColorToken(color), color: appInkToken(color) }}
    >
      {appInitial(name)}
    </span>
  );
}

function ItemText({ text }: { text: string }) {
  const { t } = useTranslation();
  const [expanded, setExpanded] = useState(false);
  const long = isLongText(text);
  return (
    <div className="dictation-item-body">
      <div
        className="dictation-item-text"
        data-collapsed={long && !expanded ? '' : undefined}
        data-testid="history-text"
      >
        {textBlocks(text).map((block, i) =>
          block.kind === 'paragraph' ? (
            <p key={i}>{block.text}</p>
          ) : (
            <ol key={i}>
              {block.items.map((item, j) => (
                <li key={j}>{item}</li>
              ))}
            </ol>
          ),
        )}
      </div>
      {long && (
        <Button size="sm" variant="ghost" onClick={() => setExpanded((open) => !open)}>
          {expanded ? t('dictation.history.showLess') : t('dictation.history.showMore')}
        </Button>
      )}
    </div>
  );
}

function HistoryRow({
  item,
  isNew,
  onDelete,
}: {
  item: HistoryItem;
  isNew: boolean;
  onDelete: () => void;
}) {
  const { t, i18n } = useTranslation();
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), COPIED_MS);
    return () => clearTimeout(timer);
  }, [copied]);
  const copy = () => {
    navigator.clipboard
      .writeText(item.corrected_text)
      .then(() => setCopied(true))
      .catch((error: unknown) => console.warn('[dictation] copy failed:', error));
  };
  const time = isNew
    ? t('dictation.history.justNow')
    : new Date(item.created_at).toLocaleTimeString(i18n.language, {
        hour: 'numeric',
        minute: '2-digit',
      });
  const words = wordCount(item.corrected_text);
  return (
    <li className="dictation-item" data-testid="history-item" data-new={isNew ? '' : undefined}>
      <AppBadge name={item.app_name} />
      <div className="dictation-item-main">
        <div className="dictation-item-meta">
          <span className="dictation-item-app">
            {item.app_name?.trim() || t('dictation.history.unknownApp')}
          </span>
          <span data-testid="history-time">{time}</span>
          <span>{formatDuration(item.duration_ms)}</span>
          <span>{t('dictation.history.words', { count: words })}</span>
          <span className="dictation-grow" />
          {copied && (
            <span className="dictation-copied" role="status">
              {t('dictation.history.copied')}
            </span>
          )}
          <IconButton size="sm" label={t('common.copy')} icon={<Copy size={14} />} onClick={copy} />
          <IconButton
            size="sm"
            label={t('common.delete')}
            icon={<Trash2 size={14} />}
            onClick={onDelete}
            data-testid="history-delete"
          />
        </div>
        <ItemText text={item.corrected_text} />
      </div>
    </li>
  );
}

// The history of dictations: loaded pages, live additions, search, day groups and deletes.
export function HistoryTab({
  service,
  bridge,
  onCount,
}: {
  service: DictationService;
  bridge: DictationBridge;
  onCount: (count: number) => void;
}) {
  const { t, i18n } = useTranslation();
  const [items, setItems] = useState<HistoryItem[]>([]);
  const [hasMore, setHasMore] = useState(false);
  const [nextOffset, setNextOffset] = useState<number | null>(null);
  const [failed, setFailed] = useState(false);
  const [loaded, setLoaded] = useState(false);
  const [query, setQuery] = useState('');
  const [fresh, setFresh] = useState<ReadonlySet<string>>(new Set());
  const [confirming, setConfirming] = useState(false);
  const [clearing, setClearing] = useState(false);
  const pageLoading = useRef(false);
  // The list as last shown, which an optimistic delete restores on failure.
  const itemsRef = useRef(items);
  useEffect(() => {
    itemsRef.current = items;
  }, [items]);

  useEffect(() => {
    if (loaded && !failed) onCount(items.length);
  }, [loaded, failed, items.length, onCount]);

  // The first page; `pageLoading` refuses another page load meanwhile.
  const load = useCallback(() => {
    pageLoading.current = true;
    return service
      .getHistory(HISTORY_PAGE_SIZE, 0)
      .then((page) => {
        setItems(page.items);
        setHasMore(page.has_more);
        setNextOffset(page.next_offset);
        setFailed(false);
      })
      .catch((error: unknown) => {
        console.warn('[dictation] history load failed:', error);
        setFailed(true);
      })
      .finally(() => {
        pageLoading.current = false;
        setLoaded(true);
      });
  }, [service]);

  useEffect(() => {
    void load();
  }, [load]);

  // A finished dictation shows at the top, marked "Just now".
  useEffect(() => {
    const stop = bridge.onDone(() => {
      service
        .getHistory(LIVE_REFRESH, 0)
        .then((page) => {
          const added = unseen(itemsRef.current, page.items);
          if (added.length === 0) return;
          setFresh((marks) => new Set([...marks, ...added.map((item) => item.id)]));
          setItems((current) => [...unseen(current, page.items), ...current]);
        })
        .catch(() => {});
    });
    return () => void stop.then((unlisten) => unlisten());
  }, [bridge, service]);

  const loadMore = async () => {
    if (nextOffset === null || pageLoading.current) return;
    pageLoading.current = true;
    try {
      const page = await service.getHistory(HISTORY_PAGE_SIZE, nextOffset);
      setItems((current) => [...current, ...unseen(current, page.items)]);
      setHasMore(page.has_more);
      setNextOffset(page.next_offset);
    } catch (error) {
      console.warn('[dictation] history page load failed:', error);
    } finally {
      pageLoading.current = false;
    }
  };

  const remove = (item: HistoryItem) => {
    const before = itemsRef.current;
    setItems(before.filter((other) => other.id !== item.id));
    service.deleteHistoryItem(item.id).catch((error: unknown) => {
      console.warn('[dictation] delete failed:', error);
      setItems(before);
    });
  };

  const clearAll = async () => {
    setConfirming(false);
    setClearing(true);
    try {
      await service.clearHistory();
      setItems([]);
    } catch (error) {
      console.warn('[dictation] clear all failed:', error);
    } finally {
      setClearing(false);
    }
    await load();
  };

  if (!loaded) return <p className="dictation-muted">{t('common.loading')}</p>;
  if (failed) return <p className="dictation-muted">{t('dictation.cloudUnavailable')}</p>;

  const shown = searchHistory(items, query);
  const now = new Date();
  const heading = (key: string, date: Date) => {
    // Items without a readable time gather under no date.
    if (!key) return '';
    const label = dayLabel(key, now);
    if (label === 'today') return t('dictation.history.today');
    if (label === 'yesterday') return t('dictation.history.yesterday');
    return date.toLocaleDateString(i18n.language, {
      month: 'long',
      day: 'numeric',
      year: 'numeric',
    });
  };
  return (
    <div className="dictation-tab-body" data-testid="history-tab">
      <div className="dictation-toolbar">
        <label className="dictation-search">
          <Search size={14} aria-hidden="true" />
          <input
            type="search"
            value={query}
            placeholder={t('dictation.history.searchPlaceholder')}
            aria-label={t('dictation.history.searchPlaceholder')}
            onChange={(event) => setQuery(event.target.value)}
            data-testid="history-search"
          />
        </label>
        {items.length > 0 && (
          <Button
            variant="ghost"
            icon={<Trash2 size={14} />}
            disabled={clearing}
            onClick={() => setConfirming(true)}
            data-testid="history-clear-all"
          >
            {clearing ? t('common.processing') : t('dictation.history.clearAll')}
          </Button>
        )}
      </div>
      {shown.length === 0 ? (
        <p className="empty-state" data-testid="history-empty">
          {query.trim()
            ? t('dictation.history.emptySearch', { query: query.trim() })
            : t('dictation.history.empty')}
        </p>
      ) : (
        groupByDay(shown).map((group) => (
          <section key={group.key} className="dictation-day" data-testid="history-day">
            <h3 className="dictation-day-heading">{heading(group.key, group.date)}</h3>
            <ul className="dictation-list">
              {group.items.map((item) => (
                <HistoryRow
                  key={item.id}
                  item={item}
                  isNew={fresh.has(item.id)}
                  onDelete={() => remove(item)}
                />
              ))}
            </ul>
          </section>
        ))
      )}
      {hasMore && !query && (
        <Button onClick={() => void loadMore()} data-testid="history-load-more">
          {t('dictation.history.loadMore')}
        </Button>
      )}
      <Dialog
        open={confirming}
        onOpenChange={setConfirming}
        title={t('dictation.history.clearAll')}
        description={t('dictation.history.clearAllConfirm')}
        closeLabel={t('common.close')}
        width="sm"
        testId="history-clear-dialog"
      >
        <div className="dictation-actions">
          <Button onClick={() => setConfirming(false)}>{t('common.cancel')}</Button>
          <Button variant="danger" onClick={() => void clearAll()}>
            {t('common.delete')}
          </Button>
        </div>
      </Dialog>
    </div>
  );
}
