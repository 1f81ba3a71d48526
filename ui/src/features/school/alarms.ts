import type { NotificationService } from '../notifications';
import { localDateTime, toLocalIsoDate } from './dates';
import { expandOccurrences, findCurrentAndNext, type ClassOccurrence } from './occurrences';
import type { AlarmKind, SchoolClass, SchoolClassException, SchoolService } from './types';

export const SCHEDULER_TICK_MS = 30_000;
export const REMINDER_WINDOW_MS = 60_000;
export const START_WINDOW_MS = 300_000;
export const REMINDER_TOAST_MS = 6_000;
export const START_TOAST_MS = 10_000;

export interface AlarmServices {
  school: Pick<SchoolService, 'hasAlarmFired' | 'recordAlarmFired'>;
  notifications: Pick<NotificationService, 'show'>;
}

export interface AlarmClockDeps {
  now: () => Date;
  setInterval: (fn: () => void, ms: number) => unknown;
  clearInterval: (handle: unknown) => void;
  // The latest lists, read at every tick.
  lists: () => { classes: readonly SchoolClass[]; exceptions: readonly SchoolClassException[] };
  services: () => AlarmServices;
  toast: (title: string, description: string, duration: number) => void;
  // A class start, for the auto-recording.
  announceStart: (occurrence: ClassOccurrence) => void;
  onOccurrences: (current: ClassOccurrence | null, next: ClassOccurrence | null) => void;
  log: Pick<Console, 'debug' | 'info' | 'warn' | 'error'>;
}

interface DueAlarm {
  kind: AlarmKind;
  occurrence: ClassOccurrence;
}

export function alarmTexts(kind: AlarmKind, occurrence: ClassOccurrence) {
  const where = occurrence.location ? ` · ${occurrence.location}` : '';
  return kind === 'reminder'
    ? {
        title: 'Class starting soon',
        body: `${occurrence.className} starts in ${occurrence.reminderMinutesBefore} min${where}`,
      }
    : { title: 'Class starting now', body: `${occurrence.className}${where}` };
}

// The class alarm clock: every 30 s the running and next occurrence are refreshed and today's
// due reminders and starts fire, each once (in flight here, logged in the alarm log).
// Lifetime: one per school-mode session. Thread-safety: the page's event loop only.
export class ClassAlarmClock {
  private handle: unknown = null;
  private readonly inFlight = new Set<string>();

  constructor(private readonly deps: AlarmClockDeps) {}

  start(): void {
    if (this.handle !== null) return;
    this.deps.log.info('[SchoolModeContext] Alarm scheduler started');
    this.tick();
    this.handle = this.deps.setInterval(() => this.tick(), SCHEDULER_TICK_MS);
  }

  stop(): void {
    if (this.handle === null) return;
    this.deps.clearInterval(this.handle);
    this.handle = null;
    this.deps.log.info('[SchoolModeContext] Alarm scheduler stopped');
  }

  // The running and next occurrence alone, for a change of the lists between ticks.
  updateOccurrences(): void {
    if (this.handle === null) return;
    const { classes, exceptions } = this.deps.lists();
    const { current, next } = findCurrentAndNext(classes, exceptions, this.deps.now());
    this.deps.onOccurrences(current, next);
  }

  // Answers the alarm check it started, for tests; the timer does not wait for it.
  tick(): Promise<void> {
    const now = this.deps.now();
    const { classes, exceptions } = this.deps.lists();
    const skipped: string[] = [];
    const onSkip = (what: string, error: unknown) => skipped.push(`${what}: ${String(error)}`);
    try {
      const { current, next } = findCurrentAndNext(classes, exceptions, now, onSkip);
      this.deps.onOccurrences(current, next);
      this.deps.log.debug(
        `[SchoolModeContext] tick ${now.toISOString()} classes=${classes.length} ` +
          `current=${current?.className ?? 'none'} next=${next?.className ?? 'none'}`,
      );
    } catch (error) {
      this.deps.log.warn('[SchoolModeContext] Occurrence update failed:', error);
    }
    const check = this.checkClassAlarms(now, onSkip);
    if (skipped.length > 0) {
      this.deps.log.warn(
        `[SchoolModeContext] Skipped malformed school entries: ${[...new Set(skipped)].join('; ')}`,
      );
    }
    return check;
  }

  checkClassAlarms(now: Date, onSkip?: (what: string, error: unknown) => void): Promise<void> {
    const today = toLocalIsoDate(now);
    const { classes, exceptions } = this.deps.lists();
    const due: DueAlarm[] = [];
    for (const occurrence of expandOccurrences(classes, exceptions, today, today, onSkip)) {
      const start = localDateTime(occurrence.date, occurrence.start).getTime();
      const alarms: Array<[AlarmKind, number, number]> = [];
      if (occurrence.reminderMinutesBefore > 0) {
        alarms.push([
          'reminder',
          start - occurrence.reminderMinutesBefore * 60_000,
          REMINDER_WINDOW_MS,
        ]);
      }
      alarms.push(['start', start, START_WINDOW_MS]);
      for (const [kind, at, window] of alarms) {
        if (now.getTime() >= at && now.getTime() < at + window) due.push({ kind, occurrence });
      }
    }
    if (due.length === 0) return Promise.resolve();
    const services = this.deps.services();
    return Promise.all(due.map((alarm) => this.fire(alarm, services))).then(() => {});
  }

  private async fire({ kind, occurrence }: DueAlarm, services: AlarmServices): Promise<void> {
    const key = `${occurrence.classId}#${occurrence.date}#${kind}`;
    if (this.inFlight.has(key)) return;
    this.inFlight.add(key);
    try {
      if (await services.school.hasAlarmFired(occurrence.classId, occurrence.date, kind)) return;
      const { title, body } = alarmTexts(kind, occurrence);
      this.deps.log.info(
        `[SchoolModeContext] Firing ${kind} alarm for ${occurrence.className} ` +
          `(${occurrence.classId}) at ${occurrence.date} ${occurrence.start}`,
      );
      this.deps.toast(title, body, kind === 'reminder' ? REMINDER_TOAST_MS : START_TOAST_MS);
      try {
        await services.notifications.show(title, body);
      } catch (error) {
        this.deps.log.warn(
          '[SchoolModeContext] notification center persist failed (non-fatal):',
          error,
        );
      }
      if (kind === 'start') this.deps.announceStart(occurrence);
      await services.school.recordAlarmFired(occurrence.classId, occurrence.date, kind);
    } catch (error) {
      this.deps.log.error('[SchoolModeContext] Alarm firing failed:', error);
    } finally {
      this.inFlight.delete(key);
    }
  }
}
