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
import { useNavigate } from 'react-router';
import { useAuth } from '../../session/auth/AuthContext';
import { cloud } from '../../services/cloud';
import {
  authFor,
  dictationBridge,
  navigationTarget,
  type DictationBridge,
  type DictationConfig,
  type DictationErrorKind,
  type DictationPhase,
  type DictationSettings,
} from './api';

export interface DictationValue {
  config: DictationConfig | null;
  loading: boolean;
  phase: DictationPhase;
  errorKind: DictationErrorKind | null;
  visible: boolean;
  requestedOnboardingStep: number | null;
  refreshConfig: () => Promise<void>;
  updateSettings: (partial: Partial<DictationSettings>) => Promise<void>;
  setEnabled: (enabled: boolean) => Promise<void>;
  completeOnboarding: () => Promise<void>;
  clearRequestedOnboardingStep: () => void;
}

const DictationContext = createContext<DictationValue | null>(null);

interface ProviderProps {
  children: ReactNode;
  bridge?: DictationBridge;
  // The backend address and client key the cloud client uses.
  service?: () => { backendUrl: string; clientApiKey: string };
  accessToken?: () => string | null;
}

const defaultService = () => cloud().settings;
const defaultToken = () => cloud().tokenStore.getAccessToken();

// The dictation state every dictation screen reads; hands the sign-in to the native side.
export function DictationProvider({
  children,
  bridge = dictationBridge,
  service = defaultService,
  accessToken = defaultToken,
}: ProviderProps) {
  const auth = useAuth();
  const navigate = useNavigate();
  // The listeners stay while the route changes; they reach the newest navigate through this.
  const navigateRef = useRef(navigate);
  useEffect(() => {
    navigateRef.current = navigate;
  }, [navigate]);
  const [config, setConfig] = useState<DictationConfig | null>(null);
  const [loading, setLoading] = useState(true);
  const [phase, setPhase] = useState<DictationPhase>('idle');
  const [errorKind, setErrorKind] = useState<DictationErrorKind | null>(null);
  const [requestedOnboardingStep, setRequestedOnboardingStep] = useState<number | null>(null);

  // The newest settings asked for while their save runs: the next change builds on them, so
  // that changes made in quick succession each keep the one before.
  const pending = useRef<DictationSettings | null>(null);
  // Counts changes asked for; a read begun before one may predate it.
  const changes = useRef(0);

  // A read that a change overtook keeps the settings on screen: the change's own
  // "settings changed" brings a newer read.
  const applyRead = useCallback((fresh: DictationConfig, changesAtRead: number) => {
    setConfig((current) =>
      current && (pending.current || changes.current !== changesAtRead)
        ? { ...fresh, settings: pending.current ?? current.settings }
        : fresh,
    );
  }, []);

  const refreshConfig = useCallback(async () => {
    try {
      const changesAtRead = changes.current;
      applyRead(await bridge.getConfig(), changesAtRead);
    } catch (error) {
      console.warn('[DictationContext] getConfig failed:', error);
    } finally {
      setLoading(false);
    }
  }, [bridge, applyRead]);

  useEffect(() => {
    const changesAtRead = changes.current;
    bridge
      .getConfig()
      .then((fresh) => applyRead(fresh, changesAtRead))
      .catch((error: unknown) => console.warn('[DictationContext] getConfig failed:', error))
      .finally(() => setLoading(false));
    const stops = [
      bridge.onSettingsChanged(() => void refreshConfig()),
      bridge.onState((payload) => {
        setPhase(payload.state);
        setErrorKind(payload.error_kind ?? null);
      }),
      bridge.onNavigate((payload) => {
        const target = navigationTarget(payload);
        if (!target) return;
        if (target.onboardingStep !== null) setRequestedOnboardingStep(target.onboardingStep);
        void navigateRef.current(target.path);
      }),
    ];
    return () => {
      for (const stop of stops) void stop.then((unlisten) => unlisten());
    };
  }, [bridge, refreshConfig, applyRead]);

  // Credentials on start, on every sign-in change and after the account was reloaded.
  const signedIn = auth.isAuthenticated;
  const user = auth.user;
  useEffect(() => {
    const payload = authFor(signedIn, accessToken(), service());
    bridge.setAuth(payload).catch((error: unknown) => {
      if (payload) console.warn('[DictationContext] setAuth failed:', error);
    });
  }, [bridge, signedIn, user, accessToken, service]);

  // Shown at once; a refused save shows the settings as they were before it.
  const updateSettings = useCallback(
    async (partial: Partial<DictationSettings>) => {
      const base = pending.current ?? config?.settings ?? (await bridge.getConfig()).settings;
      const merged = { ...base, ...partial };
      pending.current = merged;
      changes.current += 1;
      setConfig((current) => (current ? { ...current, settings: merged } : current));
      try {
        await bridge.setSettings(merged);
      } catch (error) {
        setConfig((current) =>
          current && current.settings === merged ? { ...current, settings: base } : current,
        );
        throw error;
      } finally {
        if (pending.current === merged) pending.current = null;
      }
      void bridge.settingsChanged();
    },
    [bridge, config],
  );

  const setEnabled = useCallback(
    async (enabled: boolean) => {
      await bridge.setEnabled(enabled);
      await refreshConfig();
    },
    [bridge, refreshConfig],
  );

  const completeOnboarding = useCallback(async () => {
    await bridge.setOnboardingCompleted(true);
    setConfig((current) => (current ? { ...current, onboarding_completed: true } : current));
  }, [bridge]);

  const clearRequestedOnboardingStep = useCallback(() => setRequestedOnboardingStep(null), []);

  const value = useMemo<DictationValue>(
    () => ({
      config,
      loading,
      phase,
      errorKind,
      visible: config?.available === true,
      requestedOnboardingStep,
      refreshConfig,
      updateSettings,
      setEnabled,
      completeOnboarding,
      clearRequestedOnboardingStep,
    }),
    [
      config,
      loading,
      phase,
      errorKind,
      requestedOnboardingStep,
      refreshConfig,
      updateSettings,
      setEnabled,
      completeOnboarding,
      clearRequestedOnboardingStep,
    ],
  );
  return <DictationContext.Provider value={value}>{children}</DictationContext.Provider>;
}

// The value, or null outside the provider (screens shown on their own in tests).
export function useOptionalDictation(): DictationValue | null {
  return useContext(DictationContext);
}

export function useDictation(): DictationValue {
  const value = useContext(DictationContext);
  if (!value) throw new Error('useDictation must be used within DictationProvider');
  return value;
}
