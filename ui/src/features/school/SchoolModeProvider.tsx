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
import { toast } from 'sonner';
import { getServices } from './services';
import { listen as listenNative } from '../../services/events';
import { invoke as invokeNative } from '../../services/ipc';
import { ClassAlarmClock, type AlarmServices } from './alarms';
import { requestNotificationPermission, setNotificationConsent } from '../notifications/api';
import { expandOccurrences, type ClassOccurrence } from './occurrences';
import {
  getActiveSchool,
  getActiveTerm,
  getAppMode,
  getOnboardingState,
  setActiveSchool as storeActiveSchool,
  setActiveTerm as storeActiveTerm,
  setAppMode,
  setOnboardingState,
  type ActiveSchool,
  type ActiveTerm,
  type AppMode,
  type OnboardingState,
} from './storage';
import { scheduleSchoolPush as schedulePush } from './sync/syncDriver';
import type {
  ClassInput,
  ClassPatch,
  RescheduleInput,
  SchoolClass,
  SchoolClassException,
} from './types';

export const APP_MODE_CHANGED = 'murnavel:app-mode-changed';
export const FOLDERS_CHANGED = 'murnavel:folders-changed';
export const CLASS_STARTING = 'murnavel:school-class-starting';

export interface SchoolModeValue {
  enabled: boolean;
  setEnabled: (on: boolean) => void;
  showOnboarding: boolean;
  onboardingState: OnboardingState | null;
  openOnboarding: () => void;
  completeOnboarding: () => void;
  skipOnboarding: () => void;
  activeSchool: ActiveSchool | null;
  activeTerm: ActiveTerm | null;
  setActiveSchool: (school: ActiveSchool | null) => void;
  setActiveTerm: (term: ActiveTerm | null) => void;
  classes: SchoolClass[];
  exceptions: SchoolClassException[];
  loading: boolean;
  error: string | null;
  currentOccurrence: ClassOccurrence | null;
  nextOccurrence: ClassOccurrence | null;
  refresh: () => Promise<void>;
  createClass: (input: ClassInput) => Promise<SchoolClass>;
  updateClass: (id: string, patch: ClassPatch) => Promise<SchoolClass>;
  deleteClass: (id: string, options: { deleteFolder: boolean }) => Promise<void>;
  cancelOccurrence: (
    classId: string,
    originalDate: string,
    slotIndex: number,
    reason?: string | null,
  ) => Promise<SchoolClassException>;
  rescheduleOccurrence: (input: RescheduleInput) => Promise<SchoolClassException>;
  removeException: (id: string) => Promise<void>;
  getOccurrencesInRange: (from: string, to: string) => ClassOccurrence[];
}

// What the provider reaches outside itself; tests replace any of it.
export interface SchoolModeDeps {
  services: () => { school: ReturnType<typeof getServices>['school'] } & AlarmServices;
  invoke: (command: string, args?: Record<string, unknown>) => Promise<unknown>;
  listen: (event: string, handler: () => void) => Promise<() => void>;
  scheduleSchoolPush: () => void;
  toast: (title: string, description: string, duration: number) => void;
  now: () => Date;
  setInterval: (fn: () => void, ms: number) => unknown;
  clearInterval: (handle: unknown) => void;
}

const defaultDeps: SchoolModeDeps = {
  services: getServices,
  invoke: invokeNative,
  listen: (event, handler) => listenNative(event, () => handler()),
  scheduleSchoolPush: schedulePush,
  toast: (title, description, duration) => void toast(title, { description, duration }),
  now: () => new Date(),
  setInterval: (fn, ms) => setInterval(fn, ms),
  clearInterval: (handle) => clearInterval(handle as ReturnType<typeof setInterval>),
};

const SchoolModeContext = createContext<SchoolModeValue | null>(null);

const sameSlot = (a: SchoolClassException, b: SchoolClassException) =>
  a.classId === b.classId && a.originalDate === b.originalDate && a.slotIndex === b.slotIndex;

const dispatch = (name: string, detail?: unknown) =>
  window.dispatchEvent(detail === undefined ? new Event(name) : new CustomEvent(name, { detail }));

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

// School mode's state for every page: the mode, onboarding, the active school and term, the
// classes and their exceptions, the running and next occurrence, and the class alarm clock.
export function SchoolModeProvider({
  children,
  deps: given,
}: {
  children: ReactNode;
  deps?: Partial<SchoolModeDeps>;
}) {
  const deps = useMemo(() => ({ ...defaultDeps, ...given }), [given]);
  const depsRef = useRef(deps);
  useEffect(() => {
    depsRef.current = deps;
  }, [deps]);

  const [enabled, setEnabledState] = useState(() => getAppMode() === 'school');
  const [onboardingState, setOnboarding] = useState<OnboardingState | null>(getOnboardingState);
  const [activeSchool, setSchool] = useState<ActiveSchool | null>(getActiveSchool);
  const [activeTerm, setTerm] = useState<ActiveTerm | null>(getActiveTerm);
  const [classes, setClasses] = useState<SchoolClass[]>([]);
  const [exceptions, setExceptions] = useState<SchoolClassException[]>([]);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [currentOccurrence, setCurrent] = useState<ClassOccurrence | null>(null);
  const [nextOccurrence, setNext] = useState<ClassOccurrence | null>(null);

  // The timer callbacks read the lists from here, so a tick sees the latest ones.
  const lists = useRef({ classes, exceptions });
  const clockRef = useRef<ClassAlarmClock | null>(null);
  useEffect(() => {
    lists.current = { classes, exceptions };
    // A loaded or edited list shows its next class at once, not at the next tick.
    clockRef.current?.updateOccurrences();
  }, [classes, exceptions]);

  useEffect(() => {
    const onModeChanged = (event: Event) => {
      const detail = (event as CustomEvent<AppMode | undefined>).detail;
      setEnabledState((detail ?? getAppMode()) === 'school');
    };
    window.addEventListener(APP_MODE_CHANGED, onModeChanged);
    return () => window.removeEventListener(APP_MODE_CHANGED, onModeChanged);
  }, []);

  const refresh = useCallback(async () => {
    setLoading(true);
    setError(null);
    try {
      const school = depsRef.current.services().school;
      const loaded = await school.listClasses();
      const perClass = await Promise.all(loaded.map((c) => school.listExceptions(c.id)));
      // The clock reads the lists at once, before the render that stores them.
      lists.current = { classes: loaded, exceptions: perClass.flat() };
      setClasses(loaded);
      setExceptions(perClass.flat());
    } catch (failure) {
      setError(messageOf(failure));
      console.error('[SchoolModeContext] Failed to load classes:', failure);
    } finally {
      setLoading(false);
    }
  }, []);

  useEffect(() => {
    if (!enabled) return;
    let stopped = false;
    let unlisten: (() => void) | null = null;
    const d = depsRef.current;
    // The first check runs on the loaded lists: one before them would see no class, and the
    // next comes 30 s later, past the end of a reminder's window.
    const loaded = Promise.resolve().then(refresh);
    d.listen('school-sync-imported', () => void refresh()).then(
      (stop) => (stopped ? stop() : (unlisten = stop)),
      (failure) => console.warn('[SchoolMode] school-sync-imported listen failed:', failure),
    );
    void requestNotificationPermission(d.invoke)
      .then(() => setNotificationConsent(true, d.invoke))
      .catch((failure) =>
        console.warn('[SchoolMode] notification permission setup failed:', failure),
      );
    const clock = new ClassAlarmClock({
      now: () => depsRef.current.now(),
      setInterval: d.setInterval,
      clearInterval: d.clearInterval,
      lists: () => lists.current,
      services: () => depsRef.current.services(),
      toast: (title, description, duration) => depsRef.current.toast(title, description, duration),
      announceStart: (occurrence) => dispatch(CLASS_STARTING, occurrence),
      onOccurrences: (current, next) => {
        setCurrent(current);
        setNext(next);
      },
      log: console,
    });
    void loaded.then(() => {
      if (stopped) return;
      clock.start();
      clockRef.current = clock;
    });
    return () => {
      stopped = true;
      clockRef.current = null;
      clock.stop();
      unlisten?.();
      setClasses([]);
      setExceptions([]);
      setCurrent(null);
      setNext(null);
      setError(null);
    };
  }, [enabled, refresh]);

  const setEnabled = useCallback((on: boolean) => {
    const firstActivation = on && getAppMode() !== 'school' && getOnboardingState() === null;
    const mode: AppMode = on ? 'school' : 'standard';
    setAppMode(mode);
    dispatch(APP_MODE_CHANGED, mode);
    if (firstActivation) {
      console.log('[SchoolMode] First activation — opening onboarding wizard');
      setOnboardingState('active');
      setOnboarding('active');
    }
  }, []);

  const onboardingTo = useCallback((state: OnboardingState) => {
    setOnboardingState(state);
    setOnboarding(state);
  }, []);

  const setActiveSchool = useCallback((school: ActiveSchool | null) => {
    storeActiveSchool(school);
    setSchool(school);
    if (!school) setTerm(null);
  }, []);

  const setActiveTerm = useCallback((term: ActiveTerm | null) => {
    storeActiveTerm(term);
    setTerm(term);
  }, []);

  const school = () => depsRef.current.services().school;
  const pushed = () => depsRef.current.scheduleSchoolPush();

  const createClass = useCallback(async (input: ClassInput) => {
    const created = await school().createClass(input);
    setClasses((list) => [...list, created]);
    pushed();
    if (!input.folderId) dispatch(FOLDERS_CHANGED);
    return created;
  }, []);

  const updateClass = useCallback(async (id: string, patch: ClassPatch) => {
    const updated = await school().updateClass(id, patch);
    setClasses((list) => list.map((c) => (c.id === id ? updated : c)));
    pushed();
    if ('name' in patch) dispatch(FOLDERS_CHANGED);
    return updated;
  }, []);

  const deleteClass = useCallback(async (id: string, options: { deleteFolder: boolean }) => {
    await school().deleteClass(id, options);
    setClasses((list) => list.filter((c) => c.id !== id));
    setExceptions((list) => list.filter((e) => e.classId !== id));
    pushed();
    if (options.deleteFolder) dispatch(FOLDERS_CHANGED);
  }, []);

  const putException = (made: SchoolClassException) =>
    setExceptions((list) => [...list.filter((e) => !sameSlot(e, made)), made]);

  const cancelOccurrence = useCallback(
    async (classId: string, originalDate: string, slotIndex: number, reason?: string | null) => {
      const made = await school().cancelOccurrence(classId, originalDate, slotIndex, reason);
      putException(made);
      pushed();
      return made;
    },
    [],
  );

  const rescheduleOccurrence = useCallback(async (input: RescheduleInput) => {
    const made = await school().rescheduleOccurrence(input);
    putException(made);
    pushed();
    return made;
  }, []);

  const removeException = useCallback(async (id: string) => {
    await school().removeException(id);
    setExceptions((list) => list.filter((e) => e.id !== id));
    pushed();
  }, []);

  const getOccurrencesInRange = useCallback(
    (from: string, to: string) =>
      expandOccurrences(classes, exceptions, from, to, (what, e) =>
        console.warn(`[SchoolModeContext] Skipped ${what}:`, e),
      ),
    [classes, exceptions],
  );

  const value: SchoolModeValue = {
    enabled,
    setEnabled,
    showOnboarding: enabled && onboardingState === 'active',
    onboardingState,
    openOnboarding: () => onboardingTo('active'),
    completeOnboarding: () => onboardingTo('completed'),
    skipOnboarding: () => onboardingTo('skipped'),
    activeSchool,
    activeTerm,
    setActiveSchool,
    setActiveTerm,
    classes,
    exceptions,
    loading,
    error,
    currentOccurrence,
    nextOccurrence,
    refresh,
    createClass,
    updateClass,
    deleteClass,
    cancelOccurrence,
    rescheduleOccurrence,
    removeException,
    getOccurrencesInRange,
  };
  return <SchoolModeContext.Provider value={value}>{children}</SchoolModeContext.Provider>;
}

// For the frame's pieces that also render without the provider (their own tests).
export function useOptionalSchoolMode(): SchoolModeValue | null {
  return useContext(SchoolModeContext);
}

export function useSchoolMode(): SchoolModeValue {
  const value = useContext(SchoolModeContext);
  if (!value) throw new Error('useSchoolMode must be used inside <SchoolModeProvider>');
  return value;
}
