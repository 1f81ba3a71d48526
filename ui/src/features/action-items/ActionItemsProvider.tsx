import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useMemo,
  useRef,
  useState,
  type ReactNode,
} from 'react';
import { toast } from 'sonner';

import { BriefingCacheContext } from '../notifications';
import type { EventHandler, UnlistenFn } from '../../services/events';
import {
  cacheBriefing as cacheInto,
  dueReminderTitle,
  extractedToastTitle,
  initialState,
  modeFromStored,
  type ActionItemsState,
} from './state';
import type { ActionItem, ActionItemService, DailyBriefing, ReviewBatch } from './types';

export const EXTRACTION_TIMEOUT_MS = 60_000;

export interface ActionItemsValue extends ActionItemsState {
  items: ActionItem[];
  openCount: number;
  isLoading: boolean;
  service: ActionItemService;
  setPendingReview: (batch: ReviewBatch | null) => void;
  setActiveBriefingMode: (mode: string) => void;
  refetchItems: () => Promise<void>;
  refetchOpenCount: () => Promise<void>;
  cacheBriefing: (briefing: DailyBriefing) => void;
  clearBriefingCache: () => void;
}

const ActionItemsContext = createContext<ActionItemsValue | null>(null);

export function useActionItemsContext(): ActionItemsValue {
  const value = useContext(ActionItemsContext);
  if (!value) throw new Error('useActionItemsContext must be used within ActionItemsProvider');
  return value;
}

export interface ActionItemsProviderProps {
  service: ActionItemService;
  listen: (event: string, handler: EventHandler) => Promise<UnlistenFn>;
  navigate: (to: string) => void;
  children?: ReactNode;
}

// The application-wide action-item state: the list, the open count, the extraction indicator,
// the batch under review and the briefings of this run; it follows the subsystem's events and
// announces them with toasts.
export function ActionItemsProvider({
  service,
  listen,
  navigate,
  children,
}: ActionItemsProviderProps) {
  const [items, setItems] = useState<ActionItem[]>([]);
  const [openCount, setOpenCount] = useState(0);
  const [isLoading, setIsLoading] = useState(true);
  const [state, setState] = useState<ActionItemsState>(initialState);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const refetchItems = useCallback(async () => {
    try {
      setItems(await service.getAll());
    } catch (error) {
      console.error('[ActionItems] Failed to fetch items:', error);
    }
  }, [service]);
  const refetchOpenCount = useCallback(async () => {
    try {
      setOpenCount(await service.getOpenCount());
    } catch (error) {
      console.error('[ActionItems] Failed to fetch open count:', error);
    }
  }, [service]);
  const reload = useCallback(
    () => Promise.all([refetchItems(), refetchOpenCount()]),
    [refetchItems, refetchOpenCount],
  );
  const setExtracting = useCallback((on: boolean) => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    if (on) {
      timer.current = setTimeout(() => {
        timer.current = null;
        setState((s) => ({ ...s, isExtracting: false }));
      }, EXTRACTION_TIMEOUT_MS);
    }
    setState((s) => ({ ...s, isExtracting: on }));
  }, []);
  const cacheBriefing = useCallback((briefing: DailyBriefing) => {
    setState((s) => cacheInto(s, briefing));
  }, []);

  // isLoading starts true: the first load is the only one it tracks.
  useEffect(() => {
    void Promise.resolve()
      .then(reload)
      .finally(() => setIsLoading(false));
    service
      .getBriefingMode()
      .then((answer) => {
        const read = modeFromStored(answer);
        if (!read) return;
        setState((s) => ({ ...s, activeBriefingMode: read.mode }));
        if (read.store) {
          service.setBriefingMode(read.mode).catch((error: unknown) => {
            console.warn('[ActionItems] Failed to store briefing mode:', error);
          });
        }
      })
      .catch((error: unknown) =>
        console.warn('[ActionItems] Failed to read briefing mode:', error),
      );
  }, [service, reload]);

  useEffect(() => {
    const view = { label: 'View', onClick: () => navigate('/action-items') };
    const handlers: Record<string, EventHandler> = {
      'action-items-extraction-ready': () => setExtracting(true),
      'cloud-action-items-extraction-started': () => setExtracting(true),
      'summary-completed': (event) => {
        const payload = event.payload as { source?: string; meeting_id?: string } | null;
        if (payload?.source !== 'cloud' || !payload.meeting_id) return;
        setExtracting(true);
        service
          .extract(payload.meeting_id)
          .catch((error: unknown) => console.warn('[ActionItems] cloud extraction failed:', error))
          .finally(() => {
            setExtracting(false);
            void reload();
          });
      },
      'action-items-extracted': (event) => {
        const batch = event.payload as ReviewBatch;
        setExtracting(false);
        setState((s) => ({ ...s, pendingReview: batch }));
        void reload();
        const title = extractedToastTitle(batch.count);
        if (title) {
          toast.success(title, {
            description: 'Review and track items from your meeting.',
            action: view,
            duration: 5_000,
          });
        }
      },
      'cloud-action-items-refetch': () => {
        setExtracting(false);
        void reload();
      },
      'daily-briefing-ready': (event) => cacheBriefing(event.payload as DailyBriefing),
      'action-items-due-reminder': (event) => {
        const payload = event.payload as { overdue: number; due_today: number };
        const title = dueReminderTitle(payload.overdue, payload.due_today);
        if (!title) return;
        toast.warning(title, {
          description: 'Review your action items to stay on track.',
          action: view,
          duration: 8_000,
        });
      },
    };
    const stops = Object.entries(handlers).map(([name, handler]) => listen(name, handler));
    return () => {
      for (const stop of stops) void stop.then((unlisten) => unlisten());
      if (timer.current) clearTimeout(timer.current);
    };
  }, [listen, navigate, service, reload, setExtracting, cacheBriefing]);

  const value = useMemo<ActionItemsValue>(
    () => ({
      ...state,
      items,
      openCount,
      isLoading,
      service,
      setPendingReview: (batch) => setState((s) => ({ ...s, pendingReview: batch })),
      setActiveBriefingMode: (mode) => setState((s) => ({ ...s, activeBriefingMode: mode })),
      refetchItems,
      refetchOpenCount,
      cacheBriefing,
      clearBriefingCache: () => setState((s) => ({ ...s, briefingCache: {} })),
    }),
    [state, items, openCount, isLoading, service, refetchItems, refetchOpenCount, cacheBriefing],
  );
  const cacheFromEntry = useCallback(
    (briefing: unknown) => cacheBriefing(briefing as DailyBriefing),
    [cacheBriefing],
  );
  return (
    <ActionItemsContext.Provider value={value}>
      <BriefingCacheContext.Provider value={cacheFromEntry}>
        {children}
      </BriefingCacheContext.Provider>
    </ActionItemsContext.Provider>
  );
}
