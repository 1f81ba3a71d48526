import { describe, expect, it, vi } from 'vitest';
import type { Store } from '../../services/store';
import { AnalyticsFacade, type AnalyticsDeps } from '../../services/analytics/Analytics';
import { startAnalytics } from './AnalyticsProvider';
import { deviceInfoFrom } from '../../services/analytics/deviceInfo';

function memoryStore(initial: Record<string, unknown> = {}) {
  const data = new Map(Object.entries(initial));
  const saved = new Map(data);
  const store = {
    path: 'analytics.json',
    get: async (key: string) => data.get(key) ?? null,
    set: async (key: string, value: unknown) => void data.set(key, value),
    has: async (key: string) => data.has(key),
    save: async () => {
      saved.clear();
      for (const [k, v] of data) saved.set(k, v);
    },
  } as unknown as Store;
  return { store, saved };
}

function setup(initial: Record<string, unknown> = {}, start = Date.UTC(2026, 2, 1, 23, 30)) {
  const { store, saved } = memoryStore(initial);
  const calls: Array<[string, Record<string, unknown>]> = [];
  let now = start;
  const session = new Map<string, string>();
  const deps: AnalyticsDeps = {
    invoke: vi.fn(async (command: string, args: Record<string, unknown> = {}) => {
      calls.push([command, args]);
      return command === 'start_analytics_session' ? 'session_x' : null;
    }),
    openStore: async () => store,
    now: () => now,
    deviceInfo: () => ({ platform: 'Linux', os_version: 'Linux (ua)', architecture: 'x86_64' }),
    session: {
      getItem: (k) => session.get(k) ?? null,
      setItem: (k, v) => void session.set(k, v),
      removeItem: (k) => void session.delete(k),
    },
    sleep: async () => undefined,
    log: { log: vi.fn(), warn: vi.fn(), error: vi.fn() },
  };
  const facade = new AnalyticsFacade(deps);
  return {
    facade,
    deps,
    calls,
    saved,
    setNow: (value: number) => (now = value),
    commands: () =>
      calls.map(([command, args]) =>
        command === 'track_event' ? `${args['eventName']}` : command,
      ),
  };
}

describe('Analytics facade', () => {
  it('drops events with a warning before init and shares one init call', async () => {
    const t = setup();
    await t.facade.track('early');
    expect(t.deps.log.warn).toHaveBeenCalledWith('Analytics not initialized');
    await Promise.all([t.facade.init(), t.facade.init()]);
    expect(t.commands()).toEqual(['init_analytics']);
    await t.facade.disable();
    await t.facade.trackDailyActiveUser();
    expect(t.commands()).toEqual(['init_analytics', 'disable_analytics']);
  });

  it('first launch and daily markers go out once a UTC day', async () => {
    const t = setup();
    const opted: boolean[] = [];
    await startAnalytics(
      t.facade,
      'Mozilla/5.0 (X11; Linux x86_64)',
      (v) => opted.push(v),
      () => {},
    );
    expect(opted).toEqual([true]);
    expect(t.commands()).toEqual([
      'init_analytics',
      'identify_user',
      'start_analytics_session',
      'session_started',
      'track_user_first_launch',
      'app_started',
      'track_daily_active_user',
    ]);
    const identify = t.calls[1]![1] as { userId: string; properties: Record<string, string> };
    expect(identify.userId).toMatch(/^user_\d+_[0-9a-z]{1,9}$/);
    expect(identify.properties['app_version']).toBe('1.5.19');
    const started = t.calls[3]![1]['properties'] as Record<string, string>;
    expect(started['total_meetings']).toBe('0');
    expect(started['days_since_last_meeting']).toBe('null');
    expect(t.saved.get('analyticsOptedIn')).toBe(true);
    expect(t.saved.get('is_first_launch')).toBe(false);
    expect(t.saved.get('last_daily_tracked')).toBe('2026-03-01');

    // A second launch the same UTC day, then one after midnight UTC.
    const again = new AnalyticsFacade({ ...t.deps });
    t.calls.length = 0;
    await startAnalytics(
      again,
      'ua',
      () => {},
      () => {},
    );
    expect(t.commands()).not.toContain('track_user_first_launch');
    expect(t.commands()).not.toContain('track_daily_active_user');
    t.setNow(Date.UTC(2026, 2, 2, 0, 5));
    t.calls.length = 0;
    await startAnalytics(
      new AnalyticsFacade({ ...t.deps }),
      'ua',
      () => {},
      () => {},
    );
    expect(t.commands()).toContain('track_daily_active_user');
    expect(t.commands()).not.toContain('track_user_first_launch');
  });

  it('an account identified before the launch finishes keeps its identity for the run', async () => {
    const t = setup();
    // The session restore answers while the launch is still opening the store.
    await t.facade.identifyAccount('acct-1', { auth_method: 'quorveth' });
    expect(t.calls).toEqual([]);
    await startAnalytics(
      t.facade,
      'ua',
      () => {},
      () => {},
    );
    const identities = t.calls
      .filter(([command]) => command === 'identify_user')
      .map(([, args]) => args['userId'] as string);
    expect(identities).toHaveLength(2);
    expect(identities[0]).toMatch(/^user_/);
    expect(identities[1]).toBe('acct-1');
    // A later sign-in goes out at once.
    await t.facade.identifyAccount('acct-2');
    expect(t.calls.at(-1)).toEqual(['identify_user', { userId: 'acct-2', properties: {} }]);
  });

  it('starts nothing while the stored choice is off', async () => {
    const t = setup({ analyticsOptedIn: false });
    const opted: boolean[] = [];
    await startAnalytics(
      t.facade,
      'ua',
      (v) => opted.push(v),
      () => {},
    );
    expect(opted).toEqual([false]);
    expect(t.calls).toEqual([]);
  });

  it('counts copies per type and UTC day', async () => {
    const t = setup();
    await t.facade.init();
    for (let i = 0; i < 3; i++)
      await t.facade.trackCopy('transcript', { meeting_id: 'm', word_count: 12 });
    t.setNow(Date.UTC(2026, 2, 2, 0, 1));
    await t.facade.trackCopy('transcript');
    const counts = t.calls
      .filter(([c]) => c === 'track_event')
      .map(([, a]) => (a['properties'] as Record<string, string>)['copy_count_today']);
    expect(counts).toEqual(['1', '2', '3', '1']);
    const first = t.calls[1]![1];
    expect(first['eventName']).toBe('transcript_copied');
    expect(first['properties']).toMatchObject({
      meeting_id: 'm',
      word_count: '12',
      copy_type: 'transcript',
    });
  });

  it('sends a summary outcome with whole seconds or none', async () => {
    const t = setup();
    await t.facade.init();
    await t.facade.trackSummaryGenerationCompleted('tessalune', 'm.gguf', true, 5.07);
    await t.facade.trackSummaryGenerationCompleted('openai', 'gpt', false, undefined, 'boom');
    expect(t.calls.filter(([c]) => c === 'track_summary_generation_completed')).toEqual([
      [
        'track_summary_generation_completed',
        {
          modelProvider: 'tessalune',
          modelName: 'm.gguf',
          success: true,
          durationSeconds: 5,
          errorMessage: null,
        },
      ],
      [
        'track_summary_generation_completed',
        {
          modelProvider: 'openai',
          modelName: 'gpt',
          success: false,
          durationSeconds: null,
          errorMessage: 'boom',
        },
      ],
    ]);
  });

  it('falls back to session storage when the store cannot be opened', async () => {
    const t = setup();
    const facade = new AnalyticsFacade({ ...t.deps, openStore: () => Promise.reject('no store') });
    const id = await facade.getPersistentUserId();
    expect(await facade.getPersistentUserId()).toBe(id);
    await facade.init();
    await facade.checkAndTrackFirstLaunch();
    await facade.checkAndTrackFirstLaunch();
    expect(t.commands().filter((c) => c === 'track_user_first_launch')).toHaveLength(1);
  });
});

describe('device information', () => {
  it.each([
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15', 'Linux', 'x86_64'],
    ['Mozilla/5.0 (X11; Linux aarch64)', 'Linux', 'aarch64'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)', 'macOS', 'unknown'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 'Windows', 'x86_64'],
    ['Something else', 'unknown', 'unknown'],
  ])('%s', (agent, platform, architecture) => {
    const info = deviceInfoFrom(agent);
    expect(info).toEqual({ platform, architecture, os_version: `${platform} (${agent})` });
  });
});
