import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useMemo,
  useState,
  type ReactNode,
} from 'react';
import { invoke as nativeInvoke, type Invoke } from '../../services/ipc';
import {
  telemetryCommands,
  type QueueStats,
  type SyncResult,
  type TelemetrySettings,
  type TelemetryStatus,
} from './api';
import { pageErrors, type PageErrorClient } from './pageErrors';

export interface TelemetryValue {
  isEnabled: boolean;
  isLoading: boolean;
  settings: TelemetrySettings | null;
  queueStats: QueueStats | null;
  refreshStatus: () => Promise<void>;
  enable: () => Promise<void>;
  disable: () => Promise<void>;
  setDebugEvents: (include: boolean) => Promise<void>;
  syncNow: () => Promise<SyncResult | null>;
  clearQueue: () => Promise<void>;
  trackError: (
    errorType: string,
    message: string,
    component?: string,
    context?: Record<string, string>,
  ) => Promise<void>;
  trackWarning: (
    warningType: string,
    message: string,
    component?: string,
    context?: Record<string, string>,
  ) => Promise<void>;
}

const TelemetryContext = createContext<TelemetryValue | null>(null);

export function useTelemetry(): TelemetryValue {
  const value = useContext(TelemetryContext);
  if (!value) throw new Error('useTelemetry must be used within a TelemetryProvider');
  return value;
}

// The telemetry consent and queue counts for the screens; the page's error reporting runs
// only while consent is on.
export function TelemetryProvider({
  children,
  invoke = nativeInvoke,
  errors = pageErrors(),
}: {
  children: ReactNode;
  invoke?: Invoke;
  errors?: PageErrorClient;
}) {
  const [isEnabled, setIsEnabled] = useState(false);
  const [isLoading, setIsLoading] = useState(true);
  const [settings, setSettings] = useState<TelemetrySettings | null>(null);
  const [queueStats, setQueueStats] = useState<QueueStats | null>(null);
  const commands = useMemo(() => telemetryCommands(invoke), [invoke]);

  const readStatus = useCallback(async () => {
    const status = await commands.getStatus();
    const read = await commands.getSettings();
    return { status, read };
  }, [commands]);

  const apply = useCallback((status: TelemetryStatus) => {
    setIsEnabled(status.enabled);
    setQueueStats(status.queue_stats);
  }, []);

  const refreshStatus = useCallback(async () => {
    try {
      const status = await commands.getStatus();
      apply(status);
      setSettings(await commands.getSettings());
    } catch (error) {
      console.error('Failed to fetch telemetry status:', error);
    }
  }, [commands, apply]);

  useEffect(() => {
    let active = true;
    readStatus()
      .then(
        ({ status, read }) => {
          if (!active) return;
          apply(status);
          setSettings(read);
        },
        (error: unknown) => console.error('Failed to fetch telemetry status:', error),
      )
      .finally(() => active && setIsLoading(false));
    return () => {
      active = false;
    };
  }, [readStatus, apply]);

  useEffect(() => {
    if (isEnabled) errors.start();
    else errors.close();
  }, [isEnabled, errors]);

  const value = useMemo<TelemetryValue>(() => {
    const change = async (call: () => Promise<unknown>, failure: string, after?: () => void) => {
      try {
        await call();
      } catch (error) {
        console.error(failure, error);
        throw error;
      }
      after?.();
      await refreshStatus();
    };
    return {
      isEnabled,
      isLoading,
      settings,
      queueStats,
      refreshStatus,
      enable: () =>
        change(commands.enable, 'Failed to enable telemetry:', () => setIsEnabled(true)),
      disable: () =>
        change(commands.disable, 'Failed to disable telemetry:', () => setIsEnabled(false)),
      setDebugEvents: (include) =>
        change(() => commands.setDebugEvents(include), 'Failed to set debug events preference:'),
      syncNow: async () => {
        try {
          const result = await commands.sync();
          await refreshStatus();
          return result;
        } catch (error) {
          console.error('Failed to sync telemetry:', error);
          return null;
        }
      },
      clearQueue: () => change(commands.clearQueue, 'Failed to clear telemetry queue:'),
      trackError: async (errorType, message, component, context) => {
        try {
          await commands.trackError({
            errorType,
            message,
            component: component || null,
            errorCode: null,
            context: context ?? null,
          });
        } catch (error) {
          console.debug('Telemetry track error failed:', error);
        }
      },
      trackWarning: async (warningType, message, component, context) => {
        try {
          await commands.trackWarning({
            warningType,
            message,
            component: component || null,
            context: context ?? null,
          });
        } catch (error) {
          console.debug('Telemetry track warning failed:', error);
        }
      },
    };
  }, [commands, isEnabled, isLoading, settings, queueStats, refreshStatus]);

  return <TelemetryContext.Provider value={value}>{children}</TelemetryContext.Provider>;
}
