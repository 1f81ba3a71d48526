import {
  createContext,
  useContext,
  useEffect,
  useMemo,
  useState,
  useSyncExternalStore,
  type ReactNode,
} from 'react';
import { useTranslation } from 'react-i18next';
import { notify } from '../../components';
import { clearSchoolLocalData, createLanguagePreference } from '../api';
import { registerWithPromptService, type AccountUser } from '../../services/account';
import { identify, track } from '../../services/analytics';
import { checkBackendHealth, cloud } from '../../services/cloud';
import { load } from '../../services/store';
import { transport } from '../../services/transport';
import { AuthController, type AuthDeps, type AuthState } from './controller';
import { authHooks } from './hooks';

export interface AuthValue extends AuthState {
  isAuthenticated: boolean;
  isDeveloper: boolean;
  signIn: AuthController['signIn'];
  signUp: AuthController['signUp'];
  signOut: AuthController['signOut'];
  resendConfirmation: AuthController['resendConfirmation'];
  requestPasswordOtp: AuthController['requestPasswordOtp'];
  verifyPasswordOtp: AuthController['verifyPasswordOtp'];
  resetPasswordWithOtp: AuthController['resetPasswordWithOtp'];
  changePassword: AuthController['changePassword'];
  clearPendingReauth: () => void;
  syncSettingsToCloud: () => void;
}

export const DEVELOPER_ROLE_ID = '2';

export function isDeveloper(user: AccountUser | null): boolean {
  return user?.roleId === DEVELOPER_ROLE_ID;
}

const AuthContext = createContext<AuthValue | null>(null);

// The page's dependencies of the sign-in state.
export function pageAuthDeps(
  t: (key: string) => string,
  i18n: { language: string; changeLanguage: (code: string) => Promise<unknown> },
): AuthDeps {
  const services = cloud();
  const preferences = createLanguagePreference();
  return {
    account: services.account,
    registerUser: (user) => registerWithPromptService(services.prompts, user),
    tokens: services.tokenStore,
    openStore: (name) => load(name),
    refreshAccessToken: services.refreshAccessToken,
    checkBackendHealth: () => checkBackendHealth(true),
    setTransportMode: (mode) => transport.setTransportMode(mode),
    setSignedIn: (signedIn) => transport.setSignedIn(signedIn),
    isOnline: () => navigator.onLine,
    now: () => Date.now(),
    backendUrl: services.settings.backendUrl,
    clientApiKey: services.settings.clientApiKey,
    notify: { success: (text) => notify.success(text), error: (text) => notify.error(text) },
    t,
    track,
    identify,
    hooks: authHooks,
    language: {
      getNative: () => preferences.getLanguage(),
      setNative: (code) => preferences.setLanguage(code),
      current: () => i18n.language,
      change: (code) => i18n.changeLanguage(code),
    },
    clearSchoolLocalData,
    localStorage: window.localStorage,
    log: console,
  };
}

export function valueOf(controller: AuthController, state: AuthState): AuthValue {
  return {
    ...state,
    isAuthenticated: state.user !== null,
    isDeveloper: isDeveloper(state.user),
    signIn: (email, password) => controller.signIn(email, password),
    signUp: (email, password, confirmation) => controller.signUp(email, password, confirmation),
    signOut: () => controller.signOut(),
    resendConfirmation: (email) => controller.resendConfirmation(email),
    requestPasswordOtp: (email) => controller.requestPasswordOtp(email),
    verifyPasswordOtp: (email, code) => controller.verifyPasswordOtp(email, code),
    resetPasswordWithOtp: (password, confirmation) =>
      controller.resetPasswordWithOtp(password, confirmation),
    changePassword: (password, confirmation) => controller.changePassword(password, confirmation),
    clearPendingReauth: () => controller.clearPendingReauth(),
    syncSettingsToCloud: () => controller.syncSettingsToCloud(),
  };
}

// Holds the sign-in state: restores the stored sign-in at start and follows the connection.
export function AuthProvider({
  controller: given,
  children,
}: {
  controller?: AuthController;
  children: ReactNode;
}) {
  const { t, i18n } = useTranslation();
  const [controller] = useState(() => given ?? new AuthController(pageAuthDeps(t, i18n)));
  const state = useSyncExternalStore(
    (listener) => controller.subscribe(listener),
    () => controller.getState(),
  );

  useEffect(() => {
    void controller.restore();
    const online = () => controller.setOnline(true);
    const offline = () => controller.setOnline(false);
    window.addEventListener('online', online);
    window.addEventListener('offline', offline);
    return () => {
      window.removeEventListener('online', online);
      window.removeEventListener('offline', offline);
    };
  }, [controller]);

  // Where the sign-in stands, for the browser tests and style rules: "loading", "signed-in",
  // "signed-out" or "reauth".
  useEffect(() => {
    document.documentElement.dataset['authState'] = state.isLoading
      ? 'loading'
      : state.pendingReauth
        ? 'reauth'
        : state.user
          ? 'signed-in'
          : 'signed-out';
  }, [state]);

  const value = useMemo(() => valueOf(controller, state), [controller, state]);
  return <AuthContext.Provider value={value}>{children}</AuthContext.Provider>;
}

export function useAuth(): AuthValue {
  const value = useContext(AuthContext);
  if (!value) throw new Error('useAuth must be used within AuthProvider');
  return value;
}

// The sign-in state where a screen may be shown without it (tests of the screen alone).
export function useOptionalAuth(): AuthValue | null {
  return useContext(AuthContext);
}

// A provider over a fixed value, for screens shown in tests.
export const AuthValueProvider = AuthContext.Provider;
