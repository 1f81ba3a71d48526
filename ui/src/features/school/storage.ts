// School mode's small per-device settings in local storage. A storage error reads as the
// default and is ignored on writing.

export const APP_MODE_KEY = 'murnavel.appMode';
export const WEEK_STARTS_ON_KEY = 'murnavel.school.weekStartsOn';
export const DEFAULT_REMINDER_KEY = 'murnavel.school.defaultReminderMinutes';
export const ONBOARDING_KEY = 'murnavel.school.onboardingState';
export const TUTORIAL_SEEN_KEY = 'murnavel.school.tutorialSeen';
export const ACTIVE_SCHOOL_KEY = 'murnavel.school.activeSchool';
export const ACTIVE_TERM_KEY = 'murnavel.school.activeTerm';

export const DEFAULT_REMINDER_MINUTES = 10;

export type AppMode = 'school' | 'standard';
export type OnboardingState = 'active' | 'completed' | 'skipped';

export interface ActiveSchool {
  id: string;
  name: string;
  country: string | null;
}

export interface ActiveTerm {
  id: string;
  label: string;
  kind: string;
  endsOn: string | null;
}

export type KeyValueStorage = Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;

export function pageStorage(): KeyValueStorage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

function read(storage: KeyValueStorage | null, key: string): string | null {
  try {
    return storage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function write(storage: KeyValueStorage | null, key: string, value: string | null): void {
  try {
    if (value === null) storage?.removeItem(key);
    else storage?.setItem(key, value);
  } catch {
    // A full or refused storage keeps the old value; the setting is only a convenience.
  }
}

export function getAppMode(storage = pageStorage()): AppMode {
  return read(storage, APP_MODE_KEY) === 'school' ? 'school' : 'standard';
}

export function setAppMode(mode: AppMode, storage = pageStorage()): void {
  write(storage, APP_MODE_KEY, mode);
}

// 0 = Sunday; anything but "0" means Monday.
export function getWeekStartsOn(storage = pageStorage()): 0 | 1 {
  return read(storage, WEEK_STARTS_ON_KEY) === '0' ? 0 : 1;
}

export function getDefaultReminderMinutes(storage = pageStorage()): number {
  const raw = read(storage, DEFAULT_REMINDER_KEY);
  const value = raw === null || raw.trim() === '' ? NaN : Number(raw);
  return Number.isFinite(value) && value >= 0 ? value : DEFAULT_REMINDER_MINUTES;
}

export function setDefaultReminderMinutes(minutes: number, storage = pageStorage()): void {
  write(storage, DEFAULT_REMINDER_KEY, String(minutes));
}

const STATES: readonly string[] = ['active', 'completed', 'skipped'];

// The older "tutorial seen" flag counts as a completed onboarding, and is carried over once.
export function getOnboardingState(storage = pageStorage()): OnboardingState | null {
  const stored = read(storage, ONBOARDING_KEY);
  if (stored !== null && STATES.includes(stored)) return stored as OnboardingState;
  if (read(storage, TUTORIAL_SEEN_KEY) === 'true') {
    write(storage, ONBOARDING_KEY, 'completed');
    return 'completed';
  }
  return null;
}

export function setOnboardingState(state: OnboardingState, storage = pageStorage()): void {
  write(storage, ONBOARDING_KEY, state);
}

function readJson(storage: KeyValueStorage | null, key: string): Record<string, unknown> | null {
  const raw = read(storage, key);
  if (raw === null) return null;
  try {
    const value: unknown = JSON.parse(raw);
    return typeof value === 'object' && value !== null && !Array.isArray(value)
      ? (value as Record<string, unknown>)
      : null;
  } catch {
    return null;
  }
}

export function getActiveSchool(storage = pageStorage()): ActiveSchool | null {
  const value = readJson(storage, ACTIVE_SCHOOL_KEY);
  if (!value || typeof value.id !== 'string' || typeof value.name !== 'string') return null;
  return {
    id: value.id,
    name: value.name,
    country: typeof value.country === 'string' ? value.country : null,
  };
}

export function setActiveSchool(school: ActiveSchool | null, storage = pageStorage()): void {
  write(storage, ACTIVE_SCHOOL_KEY, school ? JSON.stringify(school) : null);
  if (!school) write(storage, ACTIVE_TERM_KEY, null);
}

export function getActiveTerm(storage = pageStorage()): ActiveTerm | null {
  const value = readJson(storage, ACTIVE_TERM_KEY);
  if (!value || typeof value.id !== 'string' || typeof value.label !== 'string') return null;
  return {
    id: value.id,
    label: value.label,
    kind: typeof value.kind === 'string' ? value.kind : 'other',
    endsOn: typeof value.endsOn === 'string' ? value.endsOn : null,
  };
}

export function setActiveTerm(term: ActiveTerm | null, storage = pageStorage()): void {
  write(storage, ACTIVE_TERM_KEY, term ? JSON.stringify(term) : null);
}
