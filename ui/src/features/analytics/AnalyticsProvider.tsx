import { createContext, useContext, useEffect, useMemo, useState, type ReactNode } from 'react';
import { Analytics, APP_VERSION, type AnalyticsFacade } from '../../services/analytics/Analytics';
import { getDeviceInfo } from '../../services/analytics/deviceInfo';

interface OptIn {
  isAnalyticsOptedIn: boolean;
  setIsAnalyticsOptedIn: (value: boolean) => void;
}

const OptInContext = createContext<OptIn>({
  isAnalyticsOptedIn: true,
  setIsAnalyticsOptedIn: () => undefined,
});

export function useAnalyticsOptIn(): OptIn {
  return useContext(OptInContext);
}

// Whether this page has started analytics; once per page, whatever the renders.
let started = false;

export function resetAnalyticsStartForTests(): void {
  started = false;
}

// Reads the stored choice; with it on, starts analytics, identifies the anonymous user,
// opens the session and sends the launch markers.
export async function startAnalytics(
  analytics: AnalyticsFacade,
  userAgent: string,
  onOptIn: (value: boolean) => void,
  onUnload: (handler: () => void) => void,
): Promise<void> {
  const store = await analytics.store();
  let optedIn = true;
  if (store) {
    const stored = await store.get('analyticsOptedIn').catch(() => null);
    if (typeof stored === 'boolean') {
      optedIn = stored;
    } else {
      await store.set('analyticsOptedIn', true);
      await store.save();
    }
  }
  onOptIn(optedIn);
  if (!optedIn) return;
  const userId = await analytics.getPersistentUserId();
  try {
    await analytics.init();
  } catch {
    return;
  }
  const device = getDeviceInfo(userAgent);
  const now = new Date().toISOString();
  if (store) {
    try {
      await store.set('platform', device.platform);
      await store.set('os_version', device.os_version);
      await store.set('architecture', device.architecture);
      if (!(await store.has('first_launch_date'))) await store.set('first_launch_date', now);
      await store.save();
    } catch (error) {
      console.warn('Failed to store device information:', error);
    }
  }
  await analytics.identify(userId, {
    app_version: APP_VERSION,
    platform: device.platform,
    os_version: device.os_version,
    architecture: device.architecture,
    first_seen: now,
    user_agent: userAgent,
  });
  const sessionId = await analytics.startSession(userId);
  if (sessionId) await analytics.trackSessionStarted(sessionId);
  await analytics.finishLaunch();
  await analytics.checkAndTrackFirstLaunch();
  await analytics.trackAppStarted();
  await analytics.checkAndTrackDailyUsage();
  onUnload(() => {
    if (sessionId) void analytics.trackSessionEnded(sessionId);
    void analytics.cleanup();
  });
}

export function AnalyticsProvider({
  children,
  analytics = Analytics,
}: {
  children: ReactNode;
  analytics?: AnalyticsFacade;
}) {
  const [optedIn, setOptedIn] = useState(true);

  useEffect(() => {
    if (started) return;
    started = true;
    startAnalytics(analytics, navigator.userAgent, setOptedIn, (handler) =>
      window.addEventListener('pagehide', handler, { once: true }),
    ).catch((error: unknown) => console.error('Failed to start analytics:', error));
  }, [analytics]);

  const value = useMemo<OptIn>(
    () => ({
      isAnalyticsOptedIn: optedIn,
      setIsAnalyticsOptedIn: (next) => {
        // Switched off, the page forgets it started; the switch takes over from here.
        if (!next) started = false;
        setOptedIn(next);
      },
    }),
    [optedIn],
  );
  return <OptInContext.Provider value={value}>{children}</OptInContext.Provider>;
}
