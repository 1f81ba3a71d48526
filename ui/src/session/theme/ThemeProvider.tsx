import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useMemo,
  useState,
  useSyncExternalStore,
  type ReactNode,
} from 'react';

export type ThemeChoice = 'light' | 'dark' | 'system';
export type ResolvedTheme = 'light' | 'dark';

export const THEME_STORAGE_KEY = 'murnavel-theme';
const DARK_QUERY = '(prefers-color-scheme: dark)';

export interface ThemeValue {
  theme: ThemeChoice;
  resolvedTheme: ResolvedTheme;
  setTheme: (theme: ThemeChoice) => void;
  toggleTheme: () => void;
}

export interface ThemeEnvironment {
  storage: Pick<Storage, 'getItem' | 'setItem'>;
  // The operating system's colour-scheme preference; absent where the page cannot ask.
  media?: Pick<MediaQueryList, 'matches' | 'addEventListener' | 'removeEventListener'>;
  root: Pick<HTMLElement, 'classList'>;
}

// A stored value other than the three choices counts as "light".
export function parseThemeChoice(value: string | null): ThemeChoice {
  return value === 'light' || value === 'dark' || value === 'system' ? value : 'light';
}

export function resolveTheme(theme: ThemeChoice, systemPrefersDark: boolean): ResolvedTheme {
  if (theme === 'system') return systemPrefersDark ? 'dark' : 'light';
  return theme;
}

function readStored(storage: ThemeEnvironment['storage']): ThemeChoice {
  try {
    return parseThemeChoice(storage.getItem(THEME_STORAGE_KEY));
  } catch {
    return 'light';
  }
}

function pageEnvironment(): ThemeEnvironment {
  return {
    storage: window.localStorage,
    media: typeof window.matchMedia === 'function' ? window.matchMedia(DARK_QUERY) : undefined,
    root: document.documentElement,
  };
}

const ThemeContext = createContext<ThemeValue | null>(null);

export function ThemeProvider({
  environment,
  children,
}: {
  environment?: ThemeEnvironment;
  children: ReactNode;
}) {
  const [env] = useState(() => environment ?? pageEnvironment());
  const [theme, setThemeState] = useState<ThemeChoice>(() => readStored(env.storage));
  // The operating system's preference, followed live; it only matters while "system" holds.
  const subscribe = useCallback(
    (onChange: () => void) => {
      env.media?.addEventListener('change', onChange);
      return () => env.media?.removeEventListener('change', onChange);
    },
    [env],
  );
  const systemDark = useSyncExternalStore(subscribe, () => env.media?.matches ?? false);

  const resolvedTheme = resolveTheme(theme, systemDark);

  useEffect(() => {
    if (resolvedTheme === 'dark') env.root.classList.add('dark');
    else env.root.classList.remove('dark');
  }, [env, resolvedTheme]);

  const setTheme = useCallback(
    (next: ThemeChoice) => {
      setThemeState(next);
      try {
        env.storage.setItem(THEME_STORAGE_KEY, next);
      } catch {
        // the choice still holds for this page
      }
    },
    [env],
  );

  const value = useMemo<ThemeValue>(
    () => ({
      theme,
      resolvedTheme,
      setTheme,
      toggleTheme: () => setTheme(resolvedTheme === 'dark' ? 'light' : 'dark'),
    }),
    [theme, resolvedTheme, setTheme],
  );
  return <ThemeContext.Provider value={value}>{children}</ThemeContext.Provider>;
}

export function useTheme(): ThemeValue {
  const value = useContext(ThemeContext);
  if (!value) throw new Error('useTheme must be used within ThemeProvider');
  return value;
}

// For components that only draw in the resolved theme: "light" without a provider.
export function useResolvedTheme(): ResolvedTheme {
  return useContext(ThemeContext)?.resolvedTheme ?? 'light';
}
