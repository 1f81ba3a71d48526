import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createCloudNotifications } from '../notifications';
import { ClassAlarmClock, type AlarmServices } from './alarms';
import type { ClassOccurrence } from './occurrences';
import { makeClass } from './testing';

// Mondays 10:00–10:50 with a 10-minute lead; 2026-03-02 is a Monday.
const physics = makeClass({ weeklySlots: [{ weekday: 1, start: '10:00', end: '10:50' }] });

// The alarm log as the native side keeps it, shared by clocks that stand for restarts.
function fakeServices(log = new Set<string>()) {
  const shown: string[] = [];
  const services: AlarmServices = {
    school: {
      hasAlarmFired: vi.fn(async (id, date, kind) => log.has(`${id}#${date}#${kind}`)),
      recordAlarmFired: vi.fn(async (id, date, kind) => {
        log.add(`${id}#${date}#${kind}`);
      }),
    },
    notifications: {
      show: vi.fn(async (title: string, body: string) => {
        shown.push(`${title}|${body}`);
      }),
    },
  };
  return { services, log, shown };
}

function makeClock(services: AlarmServices, classes = [physics]) {
  const toasts: Array<[string, string, number]> = [];
  const starts: ClassOccurrence[] = [];
  const log = { debug: vi.fn(), info: vi.fn(), warn: vi.fn(), error: vi.fn() };
  const clock = new ClassAlarmClock({
    now: () => new Date(),
    setInterval: (fn, ms) => setInterval(fn, ms),
    clearInterval: (handle) => clearInterval(handle as ReturnType<typeof setInterval>),
    lists: () => ({ classes, exceptions: [] }),
    services: () => services,
    toast: (title, description, duration) => toasts.push([title, description, duration]),
    announceStart: (occurrence) => starts.push(occurrence),
    onOccurrences: () => {},
    log,
  });
  return { clock, toasts, starts, log };
}

const at = (time: string) => vi.setSystemTime(new Date(`2026-03-02T${time}`));

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('class alarms', () => {
  it('fires the reminder and the start once each, and announces the start', async () => {
    const { services, shown } = fakeServices();
    const { clock, toasts, starts } = makeClock(services);
    at('09:50:10');
    await clock.tick();
    expect(toasts).toEqual([['Class starting soon', 'Physics starts in 10 min', 6000]]);
    at('10:00:20');
    await clock.tick();
    at('10:00:50');
    await clock.tick();
    expect(toasts.slice(1)).toEqual([['Class starting now', 'Physics', 10000]]);
    expect(shown).toEqual([
      'Class starting soon|Physics starts in 10 min',
      'Class starting now|Physics',
    ]);
    expect(starts.map((o) => `${o.classId} ${o.date} ${o.start}`)).toEqual([
      'class-1 2026-03-02 10:00',
    ]);
  });

  it('runs on its own 30-second timer from the moment it starts', async () => {
    const { services } = fakeServices();
    const { clock, toasts } = makeClock(services);
    at('09:59:45');
    clock.start();
    expect(toasts).toEqual([]);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(toasts.map((t) => t[0])).toEqual(['Class starting now']);
    clock.stop();
    await vi.advanceTimersByTimeAsync(300_000);
    expect(toasts).toHaveLength(1);
  });

  it('a restart with the alarm logged fires nothing', async () => {
    const first = fakeServices();
    at('10:00:20');
    await makeClock(first.services).clock.tick();
    const again = makeClock(fakeServices(first.log).services);
    at('10:01:00');
    await again.clock.tick();
    expect(again.toasts).toEqual([]);
  });

  it.each([
    ['a reminder 61 s late', '09:51:01', []],
    ['a start 5 min late', '10:05:00', []],
    ['a start just under 5 min late', '10:04:59', ['Class starting now']],
  ])('%s', async (_name, time, titles) => {
    const { services, log } = fakeServices();
    const { clock, toasts } = makeClock(services);
    at(time);
    await clock.tick();
    expect(toasts.map((t) => t[0])).toEqual(titles);
    expect(log.size).toBe(titles.length);
  });

  it('no reminder without a lead, and the location joins the body', async () => {
    const { services } = fakeServices();
    const lecture = { ...physics, reminderMinutesBefore: 0, location: 'Room 4' };
    const { clock, toasts } = makeClock(services, [lecture]);
    at('09:50:10');
    await clock.tick();
    at('10:00:10');
    await clock.tick();
    expect(toasts).toEqual([['Class starting now', 'Physics · Room 4', 10000]]);
  });

  it('with the hybrid service set only the toast shows', async () => {
    const { services } = fakeServices();
    const request = vi.fn();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    services.notifications = createCloudNotifications({ request });
    const { clock, toasts } = makeClock(services);
    at('10:00:20');
    await clock.tick();
    expect(toasts).toHaveLength(1);
    expect(request).not.toHaveBeenCalled();
    expect(warn).toHaveBeenCalledWith('NotificationService.show is not available in cloud mode');
  });

  it('a failed record shows the alarm again at the next tick', async () => {
    const { services } = fakeServices();
    vi.mocked(services.school.recordAlarmFired).mockRejectedValueOnce('database is locked');
    const { clock, toasts, log } = makeClock(services);
    at('10:00:20');
    await clock.tick();
    expect(log.error).toHaveBeenCalledWith(
      '[SchoolModeContext] Alarm firing failed:',
      'database is locked',
    );
    at('10:00:50');
    await clock.tick();
    at('10:01:20');
    await clock.tick();
    expect(toasts.map((t) => t[0])).toEqual(['Class starting now', 'Class starting now']);
  });

  it('a failing notification does not stop the record', async () => {
    const { services, log: alarmLog } = fakeServices();
    vi.mocked(services.notifications.show).mockRejectedValueOnce(new Error('no daemon'));
    const { clock } = makeClock(services);
    at('10:00:20');
    await clock.tick();
    expect([...alarmLog]).toEqual(['class-1#2026-03-02#start']);
  });

  it('a malformed class costs one warning per tick and the others still fire', async () => {
    const { services } = fakeServices();
    const broken = makeClass({
      id: 'class-x',
      weeklySlots: [{ weekday: 1, start: '10:00', end: 'ten' }],
    });
    const { clock, toasts, log } = makeClock(services, [broken, physics]);
    at('10:00:20');
    await clock.tick();
    expect(toasts.map((t) => t[1])).toEqual(['Physics']);
    expect(log.warn).toHaveBeenCalledTimes(1);
    expect(String(log.warn.mock.calls[0]![0])).toContain('slot 0 of class class-x');
  });

  it('one alarm handled twice at once fires once', async () => {
    let release: (fired: boolean) => void = () => {};
    const { services } = fakeServices();
    vi.mocked(services.school.hasAlarmFired).mockImplementationOnce(
      () => new Promise((resolve) => (release = resolve)),
    );
    const { clock, toasts } = makeClock(services);
    at('10:00:20');
    const slow = clock.tick();
    await clock.tick();
    release(false);
    await slow;
    expect(toasts).toHaveLength(1);
  });
});
