import { invoke as nativeInvoke, type Invoke } from '../ipc';
import { load, type Store } from '../store';
import { getDeviceInfo, type DeviceInfo } from './deviceInfo';

export const ANALYTICS_STORE = 'analytics.json';
export const APP_VERSION = '1.5.19';
export const SESSION_USER_KEY = 'murnavel_user_id';
export const SESSION_FIRST_LAUNCH_KEY = 'is_first_launch';
export const INIT_WAIT_MS = 5_000;
export const INIT_POLL_MS = 100;

export type Properties = Record<string, string>;

export interface AnalyticsDeps {
  invoke: Invoke;
  openStore: () => Promise<Store>;
  now: () => number;
  deviceInfo: () => DeviceInfo;
  session: Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;
  sleep: (ms: number) => Promise<void>;
  log: Pick<Console, 'log' | 'warn' | 'error'>;
}

const defaultDeps = (): AnalyticsDeps => ({
  invoke: nativeInvoke,
  openStore: () => load(ANALYTICS_STORE),
  now: () => Date.now(),
  deviceInfo: () => getDeviceInfo(),
  session: window.sessionStorage,
  sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
  log: console,
});

export function utcDay(now: number): string {
  return new Date(now).toISOString().slice(0, 10);
}

function randomSuffix(): string {
  return Math.random().toString(36).slice(2, 11);
}

// Every property value leaves as text.
function asText(properties: Record<string, unknown>): Properties {
  const out: Properties = {};
  for (const [key, value] of Object.entries(properties)) out[key] = String(value);
  return out;
}

// The one way the screens send product analytics. Every operation catches its own failures
// and writes them to the console; only `init` passes its failure on.
export class AnalyticsFacade {
  private initialized = false;
  private initializing: Promise<void> | null = null;
  private userId: string | null = null;
  private account: { userId: string; properties: Properties } | null = null;
  private launched = false;
  private sessionStart: number | null = null;
  private meetingsInSession = 0;
  private storePromise: Promise<Store | null> | null = null;
  private deps: AnalyticsDeps | null;

  constructor(deps?: AnalyticsDeps) {
    this.deps = deps ?? null;
  }

  private get d(): AnalyticsDeps {
    this.deps ??= defaultDeps();
    return this.deps;
  }

  // The store file, opened once; null when it cannot be opened.
  store(): Promise<Store | null> {
    this.storePromise ??= this.d.openStore().catch((error: unknown) => {
      this.d.log.warn('Failed to open analytics store:', error);
      return null;
    });
    return this.storePromise;
  }

  isInitialized(): boolean {
    return this.initialized;
  }

  init(): Promise<void> {
    if (this.initialized) return Promise.resolve();
    this.initializing ??= (async () => {
      try {
        await this.d.invoke('init_analytics');
        this.initialized = true;
        this.d.log.log('Analytics initialized successfully');
      } catch (error) {
        this.d.log.error('Failed to initialize analytics:', error);
        throw error;
      } finally {
        this.initializing = null;
      }
    })();
    return this.initializing;
  }

  async disable(): Promise<void> {
    try {
      await this.d.invoke('disable_analytics');
    } catch (error) {
      this.d.log.error('Failed to disable analytics:', error);
    }
    this.initialized = false;
    this.launched = false;
    this.userId = null;
    this.initializing = null;
    this.d.log.log('Analytics disabled successfully');
  }

  async track(eventName: string, properties: Properties = {}): Promise<void> {
    if (!this.initialized) {
      this.d.log.warn('Analytics not initialized');
      return;
    }
    try {
      await this.d.invoke('track_event', { eventName, properties });
    } catch (error) {
      this.d.log.error(`Failed to track event ${eventName}:`, error);
    }
  }

  async identify(userId: string, properties: Properties = {}): Promise<void> {
    if (!this.initialized) {
      this.d.log.warn('Analytics not initialized');
      return;
    }
    try {
      await this.d.invoke('identify_user', { userId, properties });
      this.userId = userId;
    } catch (error) {
      this.d.log.error(`Failed to identify user ${userId}:`, error);
    }
  }

  // The signed-in account replaces the launch's anonymous identity for the rest of the run,
  // also when the sign-in or the session restore answers before the launch has identified.
  async identifyAccount(userId: string, properties: Properties = {}): Promise<void> {
    this.account = { userId, properties };
    if (this.launched) await this.identify(userId, properties);
  }

  // Called by the launch sequence once it has identified the anonymous user.
  async finishLaunch(): Promise<void> {
    this.launched = true;
    if (this.account) await this.identify(this.account.userId, this.account.properties);
  }

  async startSession(userId: string): Promise<string | undefined> {
    if (!this.initialized) {
      this.d.log.warn('Analytics not initialized');
      return undefined;
    }
    try {
      const id = await this.d.invoke('start_analytics_session', { userId });
      this.userId = userId;
      return typeof id === 'string' ? id : undefined;
    } catch (error) {
      this.d.log.error('Failed to start analytics session:', error);
      return undefined;
    }
  }

  async endSession(): Promise<void> {
    if (!this.initialized) return;
    try {
      await this.d.invoke('end_analytics_session');
    } catch (error) {
      this.d.log.error('Failed to end analytics session:', error);
    }
  }

  cleanup(): Promise<void> {
    return this.endSession();
  }

  // A fixed-event command, when initialized.
  private async command(
    command: string,
    args: Record<string, unknown> = {},
    failure = `Failed to track event ${command}:`,
  ): Promise<void> {
    if (!this.initialized) return;
    try {
      await this.d.invoke(command, args);
    } catch (error) {
      this.d.log.error(failure, error);
    }
  }

  trackDailyActiveUser = () =>
    this.command('track_daily_active_user', {}, 'Failed to track daily active user:');
  trackUserFirstLaunch = () => this.command('track_user_first_launch');
  trackAnalyticsEnabled = () => this.command('track_analytics_enabled');
  trackAnalyticsDisabled = () => this.command('track_analytics_disabled');
  trackAnalyticsTransparencyViewed = () => this.command('track_analytics_transparency_viewed');
  trackMeetingDeleted = (meetingId: string) => this.command('track_meeting_deleted', { meetingId });
  trackSettingsChanged = (settingType: string, newValue: string) =>
    this.command('track_settings_changed', { settingType, newValue });
  trackFeatureUsed = (featureName: string) => this.command('track_feature_used', { featureName });
  trackModelChanged = (
    oldProvider: string,
    oldModel: string,
    newProvider: string,
    newModel: string,
  ) => this.command('track_model_changed', { oldProvider, oldModel, newProvider, newModel });
  trackCustomPromptUsed = (promptLength: number) =>
    this.command('track_custom_prompt_used', { promptLength });
  trackSummaryGenerationCompleted = (
    modelProvider: string,
    modelName: string,
    success: boolean,
    durationSeconds?: number,
    errorMessage?: string,
  ) =>
    this.command('track_summary_generation_completed', {
      modelProvider,
      modelName,
      success,
      // The command reads an unsigned whole number of seconds.
      durationSeconds:
        durationSeconds === undefined ? null : Math.max(0, Math.round(durationSeconds)),
      errorMessage: errorMessage ?? null,
    });

  trackButtonClick(button: string, location?: string): Promise<void> {
    return this.track(`button_click_${button}`, location ? { button, location } : { button });
  }

  trackPageView(page: string): Promise<void> {
    return this.track(`page_view_${page}`, { page });
  }

  async trackCopy(copyType: string, extra: Record<string, unknown> = {}): Promise<void> {
    let count = 1;
    const day = utcDay(this.d.now());
    const store = await this.store();
    if (store) {
      try {
        const counts = ((await store.get('copy_counts')) ?? {}) as Record<
          string,
          Record<string, number>
        >;
        const today = { ...(counts[day] ?? {}) };
        count = (today[copyType] ?? 0) + 1;
        today[copyType] = count;
        await store.set('copy_counts', { ...counts, [day]: today });
        await store.save();
      } catch (error) {
        this.d.log.error('Failed to count copy:', error);
      }
    }
    const device = this.d.deviceInfo();
    await this.track(`${copyType}_copied`, {
      copy_type: copyType,
      copy_count_today: String(count),
      platform: device.platform,
      os_version: device.os_version,
      ...asText(extra),
    });
  }

  async trackSessionStarted(sessionId: string): Promise<void> {
    this.sessionStart = this.d.now();
    this.meetingsInSession = 0;
    const store = await this.store();
    let totalMeetings = 0;
    let daysSince = 'null';
    if (store) {
      try {
        const total = await store.get('total_meetings');
        if (typeof total === 'number') totalMeetings = total;
        const last = await store.get('last_meeting_date');
        if (typeof last === 'string' && !Number.isNaN(Date.parse(last))) {
          daysSince = String(Math.floor((this.d.now() - Date.parse(last)) / 86_400_000));
        }
      } catch {
        // The defaults stand.
      }
    }
    const device = this.d.deviceInfo();
    await this.track('session_started', {
      session_id: sessionId,
      days_since_last_meeting: daysSince,
      total_meetings: String(totalMeetings),
      platform: device.platform,
      os_version: device.os_version,
      architecture: device.architecture,
    });
  }

  async trackSessionEnded(sessionId: string): Promise<void> {
    if (this.sessionStart === null) return;
    const device = this.d.deviceInfo();
    await this.track('session_ended', {
      session_id: sessionId,
      session_duration_seconds: String((this.d.now() - this.sessionStart) / 1000),
      meetings_in_session: String(this.meetingsInSession),
      platform: device.platform,
      os_version: device.os_version,
    });
  }

  trackAppStarted(): Promise<void> {
    return this.track('app_started', { timestamp: new Date(this.d.now()).toISOString() });
  }

  async trackBackendConnection(success: boolean, error?: string): Promise<void> {
    for (let waited = 0; !this.initialized; waited += INIT_POLL_MS) {
      if (waited >= INIT_WAIT_MS) {
        this.d.log.warn(
          'Analytics not initialized within timeout, skipping backend connection tracking',
        );
        return;
      }
      await this.d.sleep(INIT_POLL_MS);
    }
    try {
      await this.d.invoke('track_event', {
        eventName: 'backend_connection',
        properties: {
          success: String(success),
          error: error ?? '',
          timestamp: new Date(this.d.now()).toISOString(),
        },
      });
    } catch (failure) {
      this.d.log.error('Failed to track event backend_connection:', failure);
    }
  }

  trackSummaryGenerationStarted(
    provider: string,
    model: string,
    transcriptLength: number,
    minutesSinceRecording?: number,
  ): Promise<void> {
    const device = this.d.deviceInfo();
    const properties: Properties = {
      model_provider: provider,
      model_name: model,
      transcript_length: String(transcriptLength),
      platform: device.platform,
      os_version: device.os_version,
    };
    if (minutesSinceRecording !== undefined) {
      properties['time_since_recording_minutes'] = minutesSinceRecording.toFixed(2);
    }
    return this.track('summary_generation_started', properties);
  }

  async getPersistentUserId(): Promise<string> {
    const store = await this.store();
    const fresh = () => `user_${this.d.now()}_${randomSuffix()}`;
    if (store) {
      try {
        const stored = await store.get('user_id');
        if (typeof stored === 'string' && stored) return stored;
        const id = fresh();
        await store.set('user_id', id);
        await store.set('is_first_launch', true);
        await store.save();
        return id;
      } catch (error) {
        this.d.log.warn('Failed to read the analytics user id:', error);
      }
    }
    const kept = this.d.session.getItem(SESSION_USER_KEY);
    if (kept) return kept;
    const id = fresh();
    this.d.session.setItem(SESSION_USER_KEY, id);
    this.d.session.setItem(SESSION_FIRST_LAUNCH_KEY, 'true');
    return id;
  }

  async checkAndTrackFirstLaunch(): Promise<void> {
    try {
      const store = await this.store();
      if (store) {
        if ((await store.get('is_first_launch')) === true) {
          await this.trackUserFirstLaunch();
          await store.set('is_first_launch', false);
          await store.save();
        }
        return;
      }
      if (this.d.session.getItem(SESSION_FIRST_LAUNCH_KEY) === 'true') {
        await this.trackUserFirstLaunch();
        this.d.session.removeItem(SESSION_FIRST_LAUNCH_KEY);
      }
    } catch (error) {
      this.d.log.error('Failed to check first launch:', error);
    }
  }

  async checkAndTrackDailyUsage(): Promise<void> {
    try {
      const today = utcDay(this.d.now());
      const store = await this.store();
      if (!store) return;
      if ((await store.get('last_daily_tracked')) === today) return;
      await this.trackDailyActiveUser();
      await store.set('last_daily_tracked', today);
      await store.save();
    } catch (error) {
      this.d.log.error('Failed to check daily usage:', error);
    }
  }

  currentUserId(): string | null {
    return this.userId;
  }
}

export const Analytics = new AnalyticsFacade();
