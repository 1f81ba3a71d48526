// Calendar dates ("YYYY-MM-DD") and clock times ("HH:MM") on the local clock.

const ISO_DATE = /^(\d{4})-(\d{2})-(\d{2})$/;
const HH_MM = /^(\d{2}):(\d{2})$/;

function parts(date: string): [number, number, number] {
  const match = ISO_DATE.exec(date);
  if (match) {
    const [y, m, d] = [Number(match[1]), Number(match[2]), Number(match[3])];
    const probe = new Date(Date.UTC(y, m - 1, d));
    if (probe.getUTCFullYear() === y && probe.getUTCMonth() === m - 1 && probe.getUTCDate() === d) {
      return [y, m, d];
    }
  }
  throw new Error(`Invalid ISO date: ${date}`);
}

const pad = (value: number, width = 2) => String(value).padStart(width, '0');

export function checkIsoDate(date: string): void {
  parts(date);
}

export function checkClockTime(time: string): void {
  const match = HH_MM.exec(time);
  if (!match || Number(match[1]) > 23 || Number(match[2]) > 59) {
    throw new Error(`Invalid HH:MM: ${time}`);
  }
}

// Whole calendar days: counted on UTC dates, so no zone offset or clock change shifts them.
export function addDays(date: string, days: number): string {
  const [y, m, d] = parts(date);
  const moved = new Date(Date.UTC(y, m - 1, d + days));
  return `${pad(moved.getUTCFullYear(), 4)}-${pad(moved.getUTCMonth() + 1)}-${pad(moved.getUTCDate())}`;
}

// 0 = Sunday.
export function weekdayOf(date: string): number {
  const [y, m, d] = parts(date);
  return new Date(Date.UTC(y, m - 1, d)).getUTCDay();
}

export function toLocalIsoDate(moment: Date): string {
  return `${pad(moment.getFullYear(), 4)}-${pad(moment.getMonth() + 1)}-${pad(moment.getDate())}`;
}

// The wall-clock time on the local clock of that date.
export function localDateTime(date: string, time: string): Date {
  const [y, m, d] = parts(date);
  checkClockTime(time);
  return new Date(y, m - 1, d, Number(time.slice(0, 2)), Number(time.slice(3, 5)));
}

// Minutes since midnight of an "HH:MM" time.
export function minutesOf(time: string): number {
  checkClockTime(time);
  return Number(time.slice(0, 2)) * 60 + Number(time.slice(3, 5));
}

export function clockTime(minutes: number): string {
  return `${pad(Math.floor(minutes / 60))}:${pad(minutes % 60)}`;
}
