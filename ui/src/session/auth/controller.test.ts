import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AccountServiceError, type AccountUser } from '../../services/account';
import { createTokenStore, memoryStorage } from '../../services/tokenStore';
import { AuthController, MAX_TIMER_MS, REFRESH_WINDOW_MS, type AuthDeps } from './controller';

const NOW = Date.UTC(2026, 2, 2, 9, 0, 0);
const USER: AccountUser = {
  id: '1',
  uniqueId: 'u-1',
  email: 'a@b.test',
  name: 'A',
  username: '',
  roleId: '1',
  confirmedAt: '2026-01-01',
  provider: 'email',
  uid: 'a@b.test',
  status: 'active',
  createdAt: '',
  updatedAt: '',
  lastSignInAt: '',
};

function memoryStore(initial: Record<string, unknown> = {}) {
  const values = new Map(Object.entries(initial));
  return {
    values,
    saves: 0,
    get: async (key: string) => values.get(key) ?? null,
    set: async (key: string, value: unknown) => void values.set(key, value),
    delete: async (key: string) => values.delete(key),
    async save() {
      this.saves += 1;
    },
  };
}

function setup(options: { auth?: Record<string, unknown>; online?: boolean } = {}) {
  const auth = memoryStore(options.auth);
  const settings = memoryStore();
  let online = options.online ?? true;
  const log = { log: vi.fn(), warn: vi.fn(), error: vi.fn() };
  const modes: string[] = [];
  const deps: AuthDeps = {
    account: {
      signIn: vi.fn(),
      signUp: vi.fn(),
      signOut: vi.fn(async () => {}),
      validateToken: vi.fn(async () => ({ user: USER, valid: true as const })),
      updatePassword: vi.fn(async () => {}),
      requestPasswordOtp: vi.fn(),
      verifyPasswordOtp: vi.fn(),
      resendConfirmation: vi.fn(async () => {}),
    },
    registerUser: vi.fn(async () => ({ ok: true as const })),
    tokens: createTokenStore('k', memoryStorage()),
    openStore: async (name) => (name === 'auth.json' ? auth : settings),
    refreshAccessToken: vi.fn(async () => ({
      accessToken: 'a2',
      refreshToken: 'r2',
      expiresAt: Date.now() + 3_600_000,
    })),
    checkBackendHealth: vi.fn(async () => true),
    setTransportMode: (mode) => void modes.push(mode),
    setSignedIn: () => {},
    isOnline: () => online,
    now: () => Date.now(),
    backendUrl: 'https://backend.test',
    clientApiKey: 'key',
    notify: { success: vi.fn(), error: vi.fn() },
    t: (key) => key,
    track: vi.fn(),
    identify: vi.fn(),
    hooks: () => ({}),
    language: {
      getNative: async () => null,
      setNative: async () => {},
      current: () => 'en',
      change: () => {},
    },
    clearSchoolLocalData: vi.fn(async () => {}),
    localStorage: { getItem: () => null, removeItem: () => {} },
    log,
  };
  const controller = new AuthController(deps);
  return {
    controller,
    deps,
    auth,
    settings,
    log,
    modes,
    goOnline: (value: boolean) => (online = value),
  };
}

const failed = (status: number, code: string) =>
  new AccountServiceError({ code, message: `${code} text`, status, requestId: 'r', duration: 0 });
const REFUSED = failed(401, 'token_expired');
const NO_ANSWER = failed(0, 'network_error');

const stored = (expiresAt: unknown, extra: Record<string, unknown> = {}) => ({
  accessToken: 'a1',
  refreshToken: 'r1',
  user: USER,
  expiresAt,
  ...extra,
});

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
});
afterEach(() => vi.useRealTimers());

describe('restoring the stored sign-in', () => {
  it('offline with an expired token leaves a pending re-authentication without a user', async () => {
    const { controller, deps } = setup({ auth: stored(NOW - 1), online: false });
    await controller.restore();
    expect(controller.getState()).toMatchObject({
      user: null,
      pendingReauth: true,
      isLoading: false,
    });
    expect(deps.account.validateToken).not.toHaveBeenCalled();
  });

  it('offline with a live token signs the stored user in', async () => {
    const { controller } = setup({ auth: stored(NOW + 3_600_000), online: false });
    await controller.restore();
    expect(controller.getState()).toMatchObject({ user: USER, pendingReauth: false });
  });

  it('an expired token with a valid refresh token signs in after one refresh', async () => {
    const { controller, deps, auth, settings } = setup({ auth: stored(NOW - 1) });
    vi.mocked(deps.account.validateToken)
      .mockRejectedValueOnce(new Error('expired'))
      .mockResolvedValueOnce({ user: { ...USER, name: 'Fresh' }, valid: true });
    await controller.restore();
    expect(deps.refreshAccessToken).toHaveBeenCalledTimes(1);
    expect(controller.getState().user?.name).toBe('Fresh');
    expect(auth.values.get('user')).toMatchObject({ name: 'Fresh' });
    expect(settings.values.get('murnavelBackendUrl')).toBe('https://backend.test');
    // The next refresh waits until five minutes before the new expiry.
    await vi.advanceTimersByTimeAsync(3_600_000 - REFRESH_WINDOW_MS - 1_000);
    expect(deps.refreshAccessToken).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(deps.refreshAccessToken).toHaveBeenCalledTimes(2);
  });

  it.each([
    ['no refresh token', { refreshToken: null }, false],
    ['a refused refresh', {}, true],
  ])('%s ends signed out with the four keys deleted', async (_name, extra, refreshFails) => {
    const { controller, deps, auth } = setup({ auth: stored(NOW - 1, extra) });
    vi.mocked(deps.account.validateToken).mockRejectedValue(REFUSED);
    if (refreshFails) vi.mocked(deps.refreshAccessToken).mockRejectedValue(failed(401, 'x'));
    await controller.restore();
    expect(controller.getState()).toMatchObject({ user: null, isLoading: false });
    expect([...auth.values.keys()]).toEqual([]);
    expect(deps.tokens.getAccessToken()).toBeNull();
  });

  // Signed in, then started while the account service could not be reached: the stored
  // sign-in used to be cleared, locking the user out of their own meetings.
  it.each([
    {
      name: 'no answer with a live token signs the stored user in from the cache',
      expiresAt: NOW + 3_600_000,
      extra: {},
      validation: NO_ANSWER,
      refresh: null,
      want: { user: USER, pendingReauth: false, accountUnreachable: true },
      refreshes: 0,
    },
    {
      name: 'no answer to either call keeps the user pending reauth',
      expiresAt: NOW - 1,
      extra: {},
      validation: NO_ANSWER,
      refresh: failed(408, 'timeout'),
      want: { user: USER, pendingReauth: true, accountUnreachable: true },
      refreshes: 1,
    },
    {
      name: 'no answer and no refresh token keeps the user pending reauth',
      expiresAt: NOW - 1,
      extra: { refreshToken: null },
      validation: NO_ANSWER,
      refresh: null,
      want: { user: USER, pendingReauth: true, accountUnreachable: true },
      refreshes: 0,
    },
    {
      name: 'a refused token whose refresh meets a server failure is kept',
      expiresAt: NOW - 1,
      extra: {},
      validation: REFUSED,
      refresh: failed(503, 'service_unavailable'),
      want: { user: USER, pendingReauth: true, accountUnreachable: true },
      refreshes: 1,
    },
    {
      name: 'a refresh answered with something other than a refusal asks for a sign-in',
      expiresAt: NOW - 1,
      extra: {},
      validation: REFUSED,
      refresh: failed(429, 'rate_limit_exceeded'),
      want: { user: USER, pendingReauth: true, accountUnreachable: false },
      refreshes: 1,
    },
  ])('$name, and the four keys stay', async (c) => {
    const { controller, deps, auth } = setup({ auth: stored(c.expiresAt, c.extra) });
    vi.mocked(deps.account.validateToken).mockRejectedValue(c.validation);
    if (c.refresh) vi.mocked(deps.refreshAccessToken).mockRejectedValue(c.refresh);
    await controller.restore();
    expect(controller.getState()).toMatchObject({ ...c.want, isLoading: false });
    expect(deps.refreshAccessToken).toHaveBeenCalledTimes(c.refreshes);
    expect(Object.fromEntries(auth.values)).toEqual(stored(c.expiresAt, c.extra));
    expect(deps.tokens.getAccessToken()).toBe('a1');
    controller.dispose();
  });

  it('a kept sign-in is renewed when the service answers again', async () => {
    const { controller, deps } = setup({ auth: stored(NOW - 1) });
    vi.mocked(deps.account.validateToken).mockRejectedValueOnce(NO_ANSWER);
    vi.mocked(deps.refreshAccessToken).mockRejectedValueOnce(NO_ANSWER);
    await controller.restore();
    expect(controller.getState()).toMatchObject({ pendingReauth: true, accountUnreachable: true });
    await controller.restore();
    expect(controller.getState()).toMatchObject({
      user: USER,
      pendingReauth: false,
      accountUnreachable: false,
    });
    controller.dispose();
  });

  it('a second run while one is going is skipped', async () => {
    const { controller, log } = setup({ auth: stored(NOW + 3_600_000) });
    const first = controller.restore();
    await controller.restore();
    await first;
    expect(log.log).toHaveBeenCalledWith(
      '[Auth] Session restore already in progress — skipping duplicate run',
    );
  });
});

describe('the refresh schedule', () => {
  it.each([
    ['an expiry within five minutes', NOW + 60_000],
    ['an absent expiry', null],
  ])('refreshes at once for %s', async (_name, expiresAt) => {
    const { controller, deps, log } = setup();
    controller.scheduleRefresh(expiresAt);
    await vi.advanceTimersByTimeAsync(0);
    expect(deps.refreshAccessToken).toHaveBeenCalledTimes(1);
    expect(log.log).toHaveBeenCalledWith(
      '[Auth] Token past refresh window, refreshing immediately',
    );
  });

  it('waits out a delay beyond the timer limit instead of refreshing in a loop', async () => {
    const { controller, deps } = setup();
    const delay = MAX_TIMER_MS + 10_000;
    controller.scheduleRefresh(NOW + REFRESH_WINDOW_MS + delay);
    await vi.advanceTimersByTimeAsync(MAX_TIMER_MS);
    expect(deps.refreshAccessToken).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(deps.refreshAccessToken).toHaveBeenCalledTimes(1);
  });

  it('does not refresh in a loop when the service gives tokens shorter than the window', async () => {
    const { controller, deps } = setup();
    vi.mocked(deps.refreshAccessToken).mockImplementation(async () => ({
      accessToken: 'short',
      refreshToken: 'r',
      expiresAt: Date.now() + 60_000,
    }));
    controller.scheduleRefresh(null);
    await vi.advanceTimersByTimeAsync(29_000);
    expect(deps.refreshAccessToken).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(deps.refreshAccessToken).toHaveBeenCalledTimes(2);
    controller.dispose();
  });

  it.each([
    ['refused', REFUSED, false],
    ['not answered', NO_ANSWER, true],
  ])('a %s silent refresh keeps the user and its keys', async (_name, error, unreachable) => {
    const { controller, deps, auth } = setup({ auth: stored(NOW + 3_600_000) });
    await controller.restore();
    vi.mocked(deps.refreshAccessToken).mockRejectedValue(error);
    controller.scheduleRefresh(NOW);
    await vi.advanceTimersByTimeAsync(0);
    expect(controller.getState()).toMatchObject({
      user: USER,
      pendingReauth: true,
      accountUnreachable: unreachable,
    });
    expect(auth.values.get('accessToken')).toBe('a1');
    controller.dispose();
  });
});

describe('the prompt library sync', () => {
  it('runs after a restore and again after each silent refresh', async () => {
    const { controller, deps } = setup({ auth: stored(NOW + 3_600_000) });
    const syncPrompts = vi.fn(async () => {});
    deps.hooks = () => ({ syncPrompts });
    await controller.restore();
    await vi.advanceTimersByTimeAsync(0);
    expect(syncPrompts).toHaveBeenCalledTimes(1);
    controller.scheduleRefresh(NOW);
    await vi.advanceTimersByTimeAsync(0);
    expect(deps.refreshAccessToken).toHaveBeenCalledTimes(1);
    expect(syncPrompts).toHaveBeenCalledTimes(2);
    expect(syncPrompts).toHaveBeenLastCalledWith(USER);
    controller.dispose();
  });
});

describe('the follow-up work', () => {
  const failing = () => {
    const fail = async () => {
      throw new Error('down');
    };
    return {
      syncPrompts: fail,
      pushLocalFolders: fail,
      pullCloudMeetings: fail,
      pullSchool: fail,
      pushSchoolInitial: fail,
    };
  };
  const warnings = (log: ReturnType<typeof setup>['log']) =>
    log.warn.mock.calls.map(([text]) => String(text)).sort();

  it.each([
    ['a restore with a valid token', 'on restore'],
    ['a restore after a refresh', 'on refresh'],
  ])('logs each failure of %s with its path', async (_name, how) => {
    const { controller, deps, log } = setup({ auth: stored(NOW + 3_600_000) });
    if (how === 'on refresh')
      vi.mocked(deps.account.validateToken).mockRejectedValueOnce(new Error('expired'));
    deps.hooks = failing;
    await controller.restore();
    await vi.advanceTimersByTimeAsync(0);
    expect(warnings(log)).toEqual([
      `[AuthContext] Cloud meeting pull failed ${how}:`,
      `[AuthContext] Cloud school pull failed ${how}:`,
      `[AuthContext] Local folder push failed ${how}:`,
      `[AuthContext] Velmora prompt sync failed ${how}:`,
    ]);
    controller.dispose();
  });

  it('logs each failure after a sign-in, and the prompt sync after a silent refresh', async () => {
    const { controller, deps, log } = setup();
    vi.mocked(deps.account.signIn).mockResolvedValue({
      user: USER,
      accessToken: 'a9',
      tokenType: 'Bearer',
    });
    deps.hooks = failing;
    await controller.signIn('a@b.test', 'Passw0rd!');
    await vi.advanceTimersByTimeAsync(0);
    expect(warnings(log)).toEqual([
      '[AuthContext] Cloud meeting pull failed:',
      '[AuthContext] Cloud school pull failed:',
      '[AuthContext] Initial school push failed:',
      '[AuthContext] Local folder push failed:',
      '[AuthContext] Velmora prompt sync failed:',
    ]);
    log.warn.mockClear();
    controller.scheduleRefresh(NOW);
    await vi.advanceTimersByTimeAsync(0);
    expect(warnings(log)).toEqual(['[AuthContext] Velmora prompt sync failed on refresh:']);
    controller.dispose();
  });
});

describe('signing up', () => {
  it('without a token asks for confirmation and stores nothing', async () => {
    const { controller, deps, auth } = setup();
    vi.mocked(deps.account.signUp).mockResolvedValue({ user: { ...USER, confirmedAt: undefined } });
    expect(await controller.signUp('a@b.test', 'Passw0rd!', 'Passw0rd!')).toEqual({
      confirmationRequired: true,
    });
    expect(auth.values.size).toBe(0);
    expect(controller.getState().user).toBeNull();
    expect(vi.mocked(deps.account.signUp).mock.calls[0]?.[0]).toMatchObject({
      uid: 'a@b.test',
      confirmSuccessUrl: 'murnavel://email-confirmed',
    });
  });

  it('with a token and a confirmation date signs in at once', async () => {
    const { controller, deps, auth } = setup();
    vi.mocked(deps.account.signUp).mockResolvedValue({
      user: USER,
      accessToken: 'a9',
      expiresIn: 60,
    });
    expect(await controller.signUp('a@b.test', 'Passw0rd!', 'Passw0rd!')).toEqual({
      confirmationRequired: false,
    });
    expect(controller.getState().user).toBe(USER);
    expect(auth.values.get('accessToken')).toBe('a9');
    expect(auth.values.get('expiresAt')).toBe(NOW + 60_000);
    // Analytics know the account by its unique id, never by its e-mail.
    expect(deps.identify).toHaveBeenCalledWith('u-1', {
      auth_method: 'quorveth',
      authenticated_at: new Date(NOW).toISOString(),
    });
    expect(deps.track).toHaveBeenCalledWith('auth_signup_success', { auth_method: 'quorveth' });
  });
});

describe('signing out', () => {
  it('with the account service down still ends signed out with the keys gone', async () => {
    const { controller, deps, auth } = setup({ auth: stored(NOW + 3_600_000) });
    await controller.restore();
    vi.mocked(deps.account.signOut).mockRejectedValue(new Error('network'));
    await controller.signOut();
    expect(controller.getState().user).toBeNull();
    expect([...auth.values.keys()]).toEqual([]);
    expect(deps.notify.success).toHaveBeenCalledWith('auth.signedOut');
  });
});

describe('the transport mode', () => {
  it('is cloud only while signed in, online and healthy, and drops a late health answer', async () => {
    const { controller, deps, modes, goOnline } = setup({ auth: stored(NOW + 3_600_000) });
    let answer: (healthy: boolean) => void = () => {};
    vi.mocked(deps.checkBackendHealth).mockImplementationOnce(
      () => new Promise((resolve) => (answer = resolve)),
    );
    await controller.restore();
    // The connection drops before the check answers: its late "healthy" is ignored.
    goOnline(false);
    controller.setOnline(false);
    answer(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(modes).toEqual(['local']);
    goOnline(true);
    controller.setOnline(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(modes.at(-1)).toBe('cloud');
    vi.mocked(deps.checkBackendHealth).mockResolvedValue(false);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(modes.at(-1)).toBe('local');
    controller.dispose();
  });
});
