import {
  type AccountClient,
  type AccountUser,
  type PasswordOtpRequest,
  type RegistrationOutcome,
  type SignInResult,
  failureKind,
  userFromStored,
} from '../../services/account';
import type { Store } from '../../services/store';
import type { RefreshedTokens } from '../../services/tokenRefresh';
import type { TokenStore } from '../../services/tokenStore';
import type { TransportMode } from '../../services/transport';
import type { AuthHooks } from './hooks';

export const REFRESH_WINDOW_MS = 300_000;
export const DEFAULT_TOKEN_LIFETIME_S = 3_600;
export const MIN_PASSWORD_LENGTH = 8;
export const HEALTH_INTERVAL_MS = 30_000;
// setTimeout fires at once for a delay above this.
export const MAX_TIMER_MS = 2 ** 31 - 1;
export const MIN_REFRESH_GAP_MS = 30_000;
export const LANGUAGE_PICK_KEY = 'murnavel-auth-modal-language-pick';
export const CONFIRMATION_TARGET = 'murnavel://email-confirmed';
export const PROMPT_SERVICE_NAME = 'velmora';
export const AUTH_METHOD = 'quorveth';
const AUTH_KEYS = ['accessToken', 'refreshToken', 'user', 'expiresAt'] as const;

export interface AuthState {
  user: AccountUser | null;
  isLoading: boolean;
  pendingReauth: boolean;
  isOffline: boolean;
  // The last renewal of the stored sign-in got no answer from the account service (no
  // connection, a time-out, a server failure): the sign-in is kept, not refused.
  accountUnreachable: boolean;
}

type StoreLike = Pick<Store, 'get' | 'set' | 'delete' | 'save'>;

export interface AuthDeps {
  account: Pick<
    AccountClient,
    | 'signIn'
    | 'signUp'
    | 'signOut'
    | 'validateToken'
    | 'updatePassword'
    | 'requestPasswordOtp'
    | 'verifyPasswordOtp'
    | 'resendConfirmation'
  >;
  registerUser: (user: AccountUser) => Promise<RegistrationOutcome>;
  tokens: TokenStore;
  openStore: (name: 'auth.json' | 'settings.json') => Promise<StoreLike>;
  refreshAccessToken: () => Promise<RefreshedTokens>;
  checkBackendHealth: () => Promise<boolean>;
  setTransportMode: (mode: TransportMode) => void;
  setSignedIn: (signedIn: boolean) => void;
  isOnline: () => boolean;
  now: () => number;
  backendUrl: string;
  clientApiKey: string;
  notify: { success: (text: string) => void; error: (text: string) => void };
  t: (key: string) => string;
  track: (event: string, properties?: Record<string, string>) => void;
  identify: (userId: string, properties?: Record<string, string>) => void;
  hooks: () => AuthHooks;
  language: {
    getNative: () => Promise<string | null>;
    setNative: (code: string) => Promise<void>;
    current: () => string;
    change: (code: string) => Promise<unknown> | void;
  };
  clearSchoolLocalData: () => Promise<unknown>;
  localStorage: Pick<Storage, 'getItem' | 'removeItem'>;
  log: Pick<Console, 'log' | 'warn' | 'error'>;
}

function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  return String(error);
}

function expiresAtOf(value: unknown): number | null {
  return typeof value === 'number' && Number.isFinite(value) ? value : null;
}

// The sign-in state of the interface and its operations; the React provider renders it.
// Lifetime: one per page. Thread-safety: the page's thread only.
export class AuthController {
  private state: AuthState;
  private readonly listeners = new Set<(state: AuthState) => void>();
  private refreshTimer: ReturnType<typeof setTimeout> | null = null;
  private healthTimer: ReturnType<typeof setInterval> | null = null;
  private transportGeneration = 0;
  private restoring = false;
  private readonly deps: AuthDeps;

  constructor(deps: AuthDeps) {
    this.deps = deps;
    this.state = {
      user: null,
      isLoading: true,
      pendingReauth: false,
      isOffline: !deps.isOnline(),
      accountUnreachable: false,
    };
  }

  getState(): AuthState {
    return this.state;
  }

  subscribe(listener: (state: AuthState) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private update(patch: Partial<AuthState>): void {
    const before = this.state;
    this.state = { ...before, ...patch };
    for (const listener of this.listeners) listener(this.state);
    if (before.user !== this.state.user || before.isOffline !== this.state.isOffline) {
      this.deps.setSignedIn(this.state.user !== null);
      this.updateTransport();
    }
  }

  // --- transport mode --------------------------------------------------------------------

  private updateTransport(): void {
    const generation = ++this.transportGeneration;
    if (this.healthTimer !== null) clearInterval(this.healthTimer);
    this.healthTimer = null;
    if (!this.state.user || this.state.isOffline) {
      this.deps.setTransportMode('local');
      return;
    }
    const check = () => {
      void this.deps.checkBackendHealth().then(
        (healthy) => {
          if (generation === this.transportGeneration)
            this.deps.setTransportMode(healthy ? 'cloud' : 'local');
        },
        () => {
          if (generation === this.transportGeneration) this.deps.setTransportMode('local');
        },
      );
    };
    check();
    this.healthTimer = setInterval(check, HEALTH_INTERVAL_MS);
  }

  // --- connectivity ---------------------------------------------------------------------

  setOnline(online: boolean): void {
    if (online === !this.state.isOffline) return;
    this.update({ isOffline: !online });
    if (online && (this.state.user || this.state.pendingReauth)) {
      this.deps.log.log('[Auth] Network returned — re-validating session');
      void this.restore();
    }
  }

  // --- refresh schedule -----------------------------------------------------------------

  private cancelRefresh(): void {
    if (this.refreshTimer !== null) clearTimeout(this.refreshTimer);
    this.refreshTimer = null;
  }

  // An absent or unreadable expiry counts as past. A delay beyond the page's timer limit is
  // waited out in steps, so it never fires early. Right after a refresh, a token that already
  // lies inside the window (a lifetime under five minutes) is refreshed at half its remaining
  // life, at least 30 s on, rather than at once again and again.
  scheduleRefresh(expiresAt: number | null, afterRefresh = false): void {
    this.cancelRefresh();
    const delay = expiresAt === null ? 0 : expiresAt - REFRESH_WINDOW_MS - this.deps.now();
    if (delay <= 0 && afterRefresh && expiresAt !== null) {
      const wait = Math.max(MIN_REFRESH_GAP_MS, Math.round((expiresAt - this.deps.now()) / 2));
      this.deps.log.log(`[Auth] Scheduling token refresh in ${Math.round(wait / 60_000)}m`);
      this.refreshTimer = setTimeout(() => {
        this.refreshTimer = null;
        void this.silentRefresh();
      }, wait);
      return;
    }
    if (delay <= 0) {
      this.deps.log.log('[Auth] Token past refresh window, refreshing immediately');
      void this.silentRefresh();
      return;
    }
    this.deps.log.log(`[Auth] Scheduling token refresh in ${Math.round(delay / 60_000)}m`);
    this.armRefresh(expiresAt!, delay);
  }

  private armRefresh(expiresAt: number, delay: number): void {
    if (delay > MAX_TIMER_MS) {
      this.refreshTimer = setTimeout(() => {
        this.armRefresh(expiresAt, expiresAt - REFRESH_WINDOW_MS - this.deps.now());
      }, MAX_TIMER_MS);
      return;
    }
    this.refreshTimer = setTimeout(
      () => {
        this.refreshTimer = null;
        void this.silentRefresh();
      },
      Math.max(0, delay),
    );
  }

  private async silentRefresh(): Promise<void> {
    if (this.state.isOffline || !this.deps.isOnline()) {
      this.deps.log.log('[Auth] Offline — skipping silent refresh');
      return;
    }
    try {
      const next = await this.deps.refreshAccessToken();
      this.deps.log.log('[Auth] Silent token refresh successful');
      this.update({ pendingReauth: false, accountUnreachable: false });
      this.scheduleRefresh(next.expiresAt, true);
      const { user } = this.state;
      const hooks = this.deps.hooks();
      if (user)
        this.runHook(
          'Velmora prompt sync failed on refresh',
          hooks.syncPrompts && (() => hooks.syncPrompts!(user)),
        );
    } catch (error) {
      this.deps.log.warn('[Auth] Silent refresh failed:', messageOf(error));
      // The stored sign-in stays either way; without an answer there is nothing to sign in to.
      this.update({
        pendingReauth: true,
        accountUnreachable: failureKind(error) === 'unreachable',
      });
    }
  }

  // --- restore --------------------------------------------------------------------------

  async restore(): Promise<void> {
    if (this.restoring) {
      this.deps.log.log('[Auth] Session restore already in progress — skipping duplicate run');
      return;
    }
    this.restoring = true;
    try {
      await this.restoreSteps();
    } catch (error) {
      this.deps.log.error('Failed to load stored auth:', messageOf(error));
    } finally {
      this.restoring = false;
      if (this.state.isLoading) this.update({ isLoading: false });
    }
  }

  private async restoreSteps(): Promise<void> {
    const auth = await this.deps.openStore('auth.json');
    const accessToken = await auth.get('accessToken');
    const refreshToken = await auth.get('refreshToken');
    const storedUser = userFromStored(await auth.get('user'));
    if (typeof accessToken !== 'string' || !accessToken || !storedUser) {
      this.update({ user: null });
      return;
    }
    this.deps.tokens.setTokens(
      accessToken,
      typeof refreshToken === 'string' ? refreshToken : undefined,
    );
    const expiresAt = expiresAtOf(await auth.get('expiresAt'));

    if (!this.deps.isOnline()) {
      if (expiresAt === null || expiresAt <= this.deps.now()) {
        this.deps.log.log('[Auth] Offline + token expired — pending reauth');
        this.update({ user: null, pendingReauth: true, isOffline: true });
      } else {
        this.deps.log.log('[Auth] Offline — restoring session from cache');
        this.update({ user: storedUser, pendingReauth: false, isOffline: true });
        this.scheduleRefresh(expiresAt);
      }
      return;
    }

    let failure: unknown;
    try {
      const { user } = await this.deps.account.validateToken();
      this.scheduleRefresh(expiresAt);
      this.deps.log.log('Restored authenticated session:', user.email);
      await this.signedInAfterRestore(user, 'on restore');
      return;
    } catch (error) {
      failure = error;
    }

    // No answer says nothing about the token: a live one is used as when offline.
    if (
      failureKind(failure) === 'unreachable' &&
      expiresAt !== null &&
      expiresAt > this.deps.now()
    ) {
      this.deps.log.warn('[Auth] Account service unreachable — restoring session from cache');
      this.update({ user: storedUser, pendingReauth: false, accountUnreachable: true });
      this.scheduleRefresh(expiresAt);
      return;
    }
    this.deps.log.log('Token validation failed, attempting refresh');

    if (typeof refreshToken === 'string' && refreshToken) {
      let refreshed: RefreshedTokens | null = null;
      try {
        refreshed = await this.deps.refreshAccessToken();
      } catch (error) {
        failure = error;
      }
      if (refreshed) {
        this.scheduleRefresh(refreshed.expiresAt);
        try {
          const { user } = await this.deps.account.validateToken();
          await auth.set('user', user);
          await auth.save();
          await this.signedInAfterRestore(user, 'on refresh');
        } catch {
          this.update({ user: storedUser, pendingReauth: false, accountUnreachable: false });
          this.identify(storedUser, 'stored');
          this.startSettingsPull(storedUser);
        }
        return;
      }
    }

    // Only the service's refusal ends the stored sign-in; a failure without an answer, or one
    // the service did not mean as a refusal, keeps it for the next try.
    const kind = failureKind(failure);
    if (kind !== 'refused') {
      this.deps.log.warn(
        `[Auth] Could not renew the stored sign-in (${messageOf(failure)}) — keeping it, pending reauth`,
      );
      this.update({
        user: storedUser,
        pendingReauth: true,
        accountUnreachable: kind === 'unreachable',
      });
      return;
    }
    this.deps.log.log('Token refresh failed, clearing stored auth');
    this.cancelRefresh();
    await this.clearAuthFile(auth);
    this.deps.tokens.clear();
    this.update({ user: null, accountUnreachable: false });
  }

  // `how` names the path in the failure lines: the stored token held, or it was renewed.
  private async signedInAfterRestore(
    user: AccountUser,
    how: 'on restore' | 'on refresh',
  ): Promise<void> {
    this.update({ user, pendingReauth: false, accountUnreachable: false });
    this.identify(user, 'restored');
    await this.writeSettingsFile();
    this.startSettingsPull(user);
    const hooks = this.deps.hooks();
    this.runHook(
      `Velmora prompt sync failed ${how}`,
      hooks.syncPrompts && (() => hooks.syncPrompts!(user)),
    );
    this.runHook(`Local folder push failed ${how}`, hooks.pushLocalFolders);
    this.runHook(`Cloud meeting pull failed ${how}`, hooks.pullCloudMeetings);
    this.runHook(`Cloud school pull failed ${how}`, hooks.pullSchool);
  }

  // --- follow-up work -------------------------------------------------------------------

  // Starts `hook` without waiting; a rejection is logged as "[AuthContext] {failure}:".
  private runHook(failure: string, hook: (() => Promise<unknown>) | undefined): void {
    if (!hook) return;
    void Promise.resolve()
      .then(hook)
      .catch((error: unknown) => this.deps.log.warn(`[AuthContext] ${failure}:`, messageOf(error)));
  }

  // Analytics know the account by its unique id only, never by its e-mail: the privacy
  // section promises that no personal information leaves the machine.
  private identify(user: AccountUser, how: 'stored' | 'restored' | 'signed-in'): void {
    if (!user.uniqueId) return;
    if (how === 'stored') {
      this.deps.identify(user.uniqueId);
      return;
    }
    const properties: Record<string, string> = { auth_method: AUTH_METHOD };
    if (how === 'signed-in') properties.authenticated_at = new Date(this.deps.now()).toISOString();
    this.deps.identify(user.uniqueId, properties);
  }

  private startSettingsPull(user: AccountUser): void {
    const pull = this.deps.hooks().pullSettings;
    if (!pull) return;
    void pull(user)
      .then((found) => this.reconcileLanguage(user, found))
      .catch((error: unknown) =>
        this.deps.log.warn('[AuthContext] settings pull failed:', messageOf(error)),
      );
  }

  private async reconcileLanguage(user: AccountUser, foundCloudSettings: boolean): Promise<void> {
    const hooks = this.deps.hooks();
    const picked = this.readPick();
    if (picked) {
      try {
        this.deps.localStorage.removeItem(LANGUAGE_PICK_KEY);
        await this.deps.language.setNative(picked);
        if (this.deps.language.current() !== picked) await this.deps.language.change(picked);
        await hooks.forceSettingsPush?.(user);
        this.deps.log.log('[AuthContext] Reconciled pre-sign-in language pick:', picked);
      } catch (error) {
        this.deps.log.warn(
          '[AuthContext] Failed to reconcile pre-sign-in language pick:',
          messageOf(error),
        );
      }
      return;
    }
    if (foundCloudSettings) return;
    try {
      const local = await this.deps.language.getNative();
      if (local) {
        await hooks.forceSettingsPush?.(user);
        this.deps.log.log('[AuthContext] Seeded cloud canonical language from local:', local);
      }
    } catch (error) {
      this.deps.log.warn(
        '[AuthContext] Failed to seed cloud canonical language:',
        messageOf(error),
      );
    }
  }

  private readPick(): string | null {
    try {
      return this.deps.localStorage.getItem(LANGUAGE_PICK_KEY);
    } catch {
      return null;
    }
  }

  private async writeSettingsFile(): Promise<void> {
    try {
      const settings = await this.deps.openStore('settings.json');
      await settings.set('murnavelBackendUrl', this.deps.backendUrl);
      if (this.deps.clientApiKey) await settings.set('murnavelApiKey', this.deps.clientApiKey);
      await settings.save();
    } catch (error) {
      this.deps.log.warn('[Auth] Failed to persist backend URL:', messageOf(error));
    }
  }

  private async clearAuthFile(auth?: StoreLike): Promise<void> {
    const store = auth ?? (await this.deps.openStore('auth.json'));
    for (const key of AUTH_KEYS) await store.delete(key);
    await store.save();
  }

  // --- completing a sign-in -------------------------------------------------------------

  private async completeSignIn(
    answer:
      SignInResult | (Omit<SignInResult, 'accessToken' | 'tokenType'> & { accessToken: string }),
    event: string,
  ): Promise<void> {
    const auth = await this.deps.openStore('auth.json');
    const refreshToken = answer.refreshToken ?? this.deps.tokens.getRefreshToken() ?? undefined;
    const expiresAt = this.deps.now() + (answer.expiresIn ?? DEFAULT_TOKEN_LIFETIME_S) * 1000;
    await auth.set('accessToken', answer.accessToken);
    if (refreshToken) await auth.set('refreshToken', refreshToken);
    await auth.set('user', answer.user);
    await auth.set('expiresAt', expiresAt);
    await auth.save();
    this.scheduleRefresh(expiresAt);

    const registration = await this.deps
      .registerUser(answer.user)
      .catch((error: unknown): RegistrationOutcome => ({ ok: false, message: messageOf(error) }));
    if (!registration.ok) {
      this.deps.log.error(
        `[AuthContext] ${PROMPT_SERVICE_NAME} user registration FAILED (status=${registration.status ?? 'network'}): ${registration.message}. Cloud features that require a registered identity will not work for this user.`,
      );
      this.deps
        .hooks()
        .reportRegistrationFailure?.(registration.status, registration.message, answer.user);
    }

    this.update({ user: answer.user, pendingReauth: false, accountUnreachable: false });
    this.identify(answer.user, 'signed-in');
    this.deps.track(event, { auth_method: AUTH_METHOD });

    await this.writeSettingsFile();
    const hooks = this.deps.hooks();
    const user = answer.user;
    this.runHook(
      'Velmora prompt sync failed',
      hooks.syncPrompts && (() => hooks.syncPrompts!(user)),
    );
    this.runHook('Local folder push failed', hooks.pushLocalFolders);
    this.runHook('Cloud meeting pull failed', hooks.pullCloudMeetings);
    this.runHook('Cloud school pull failed', hooks.pullSchool);
    this.runHook('Initial school push failed', hooks.pushSchoolInitial);
  }

  // Runs one operation with its usage events; a failure is logged and passed on.
  private async operation<T>(
    name: string,
    events: { started?: string; failed: string },
    body: () => Promise<T>,
  ): Promise<T> {
    if (events.started) this.deps.track(events.started);
    try {
      return await body();
    } catch (error) {
      this.deps.log.error(`${name} failed:`, messageOf(error));
      this.deps.track(events.failed, { error_message: messageOf(error) });
      throw error;
    }
  }

  // --- operations -----------------------------------------------------------------------

  signIn(email: string, password: string): Promise<void> {
    return this.operation(
      'Sign in',
      { started: 'auth_signin_started', failed: 'auth_signin_failed' },
      async () => {
        const answer = await this.deps.account.signIn(email, password);
        await this.completeSignIn(answer, 'auth_signin_success');
        this.deps.notify.success(this.deps.t('auth.signedInSuccess'));
      },
    );
  }

  signUp(
    email: string,
    password: string,
    confirmation: string,
  ): Promise<{ confirmationRequired: boolean }> {
    return this.operation(
      'Sign up',
      { started: 'auth_signup_started', failed: 'auth_signup_failed' },
      async () => {
        const answer = await this.deps.account.signUp({
          email,
          password,
          passwordConfirmation: confirmation,
          uid: email,
          confirmSuccessUrl: CONFIRMATION_TARGET,
        });
        if (answer.accessToken && answer.user.confirmedAt) {
          await this.completeSignIn(
            { ...answer, accessToken: answer.accessToken },
            'auth_signup_success',
          );
          this.deps.notify.success(this.deps.t('auth.accountCreated'));
          return { confirmationRequired: false };
        }
        this.deps.track('auth_signup_confirmation_required');
        return { confirmationRequired: true };
      },
    );
  }

  resendConfirmation(email: string): Promise<void> {
    return this.operation(
      'Resend confirmation',
      { failed: 'auth_resend_confirmation_failed' },
      async () => {
        await this.deps.account.resendConfirmation(email);
        this.deps.track('auth_resend_confirmation');
        this.deps.notify.success(this.deps.t('auth.confirmationSent'));
      },
    );
  }

  requestPasswordOtp(email: string): Promise<Pick<PasswordOtpRequest, 'emailHint' | 'expiresIn'>> {
    return this.operation(
      'Password code request',
      { failed: 'auth_password_otp_request_failed' },
      async () => {
        const answer = await this.deps.account.requestPasswordOtp(email);
        this.deps.track('auth_password_otp_requested');
        this.deps.notify.success(this.deps.t('auth.codeSent'));
        return { emailHint: answer.emailHint, expiresIn: answer.expiresIn };
      },
    );
  }

  verifyPasswordOtp(email: string, code: string): Promise<void> {
    return this.operation(
      'Password code verification',
      { failed: 'auth_password_otp_verify_failed' },
      async () => {
        // The client stores the pair it answers with.
        await this.deps.account.verifyPasswordOtp(email, code);
        this.deps.track('auth_password_otp_verified');
      },
    );
  }

  private checkPasswords(password: string, confirmation: string): void {
    if (password !== confirmation) throw new Error(this.deps.t('auth.passwordsDoNotMatch'));
    if (password.length < MIN_PASSWORD_LENGTH)
      throw new Error(this.deps.t('auth.passwordTooShort'));
  }

  resetPasswordWithOtp(password: string, confirmation: string): Promise<void> {
    return this.operation('Password reset', { failed: 'auth_password_reset_failed' }, async () => {
      this.checkPasswords(password, confirmation);
      await this.deps.account.updatePassword(password, confirmation);
      this.deps.tokens.clear();
      this.deps.track('auth_password_reset_success');
      this.deps.notify.success(this.deps.t('auth.passwordResetSuccess'));
    });
  }

  changePassword(password: string, confirmation: string): Promise<void> {
    return this.operation(
      'Password change',
      { failed: 'auth_password_change_failed' },
      async () => {
        this.checkPasswords(password, confirmation);
        await this.deps.account.updatePassword(password, confirmation);
        this.deps.track('auth_password_changed');
        this.deps.notify.success(this.deps.t('auth.passwordChanged'));
      },
    );
  }

  clearPendingReauth(): void {
    this.update({ pendingReauth: false });
  }

  syncSettingsToCloud(): void {
    const user = this.state.user;
    if (user) this.deps.hooks().scheduleSettingsPush?.(user);
  }

  async signOut(): Promise<void> {
    this.deps.track('auth_signout');
    const hooks = this.deps.hooks();
    try {
      await hooks.flushMeetingsBeforeSignOut?.();
    } catch (error) {
      this.deps.log.warn(
        '[Auth] Meeting flush before sign-out failed (continuing):',
        messageOf(error),
      );
    }
    try {
      await hooks.flushSchoolBeforeSignOut?.();
    } catch (error) {
      this.deps.log.warn(
        '[Auth] School flush before sign-out failed (continuing):',
        messageOf(error),
      );
    }
    try {
      try {
        await this.deps.account.signOut();
      } catch (error) {
        this.deps.log.warn(
          'Server sign-out failed (continuing with local cleanup):',
          messageOf(error),
        );
      }
      this.cancelRefresh();
      hooks.cancelSettingsPush?.();
      this.deps.tokens.clear();
      await this.clearAuthFile();
      hooks.cancelSchoolPush?.();
      try {
        await this.deps.clearSchoolLocalData();
      } catch (error) {
        this.deps.log.warn('[Auth] Failed to clear local school data:', messageOf(error));
      }
      try {
        await hooks.resetSchoolCursors?.();
      } catch {
        this.deps.log.warn('Failed to reset school sync cursors');
      }
      this.update({ user: null, pendingReauth: false });
      this.deps.notify.success(this.deps.t('auth.signedOut'));
      this.deps.log.log('User signed out');
    } catch (error) {
      this.deps.log.error('Sign out failed:', messageOf(error));
      this.deps.notify.error(this.deps.t('auth.signOutFailed'));
      throw error;
    }
  }

  // Stops the timers (the page is going away, or a test ends).
  dispose(): void {
    this.cancelRefresh();
    if (this.healthTimer !== null) clearInterval(this.healthTimer);
    this.healthTimer = null;
    this.transportGeneration++;
  }
}
