// Pure helpers of the speech-model screens: pack status parsing, sizes, the Parakeet display
// table and the progress throttle.

export type PackStatus =
  | { status: 'Available' }
  | { status: 'Missing' }
  | { status: 'Downloading'; downloadProgress: number }
  | { status: 'Corrupted'; corruptReason: string };

// "Available", "Missing", "Downloading:<n>", "Corrupted:<reason>"; anything else is Missing.
export function parseLanguagePackStatus(text: string): PackStatus {
  if (text === 'Available') return { status: 'Available' };
  if (text === 'Missing') return { status: 'Missing' };
  if (text.startsWith('Downloading:')) {
    const value = Number.parseInt(text.slice('Downloading:'.length), 10);
    return { status: 'Downloading', downloadProgress: Number.isNaN(value) ? 0 : value };
  }
  if (text.startsWith('Corrupted:'))
    return { status: 'Corrupted', corruptReason: text.slice('Corrupted:'.length) };
  return { status: 'Missing' };
}

// 1500 -> "1.5GB", 670 -> "670MB".
export function sizeText(megabytes: number): string {
  return megabytes >= 1000 ? `${(megabytes / 1000).toFixed(1)}GB` : `${megabytes}MB`;
}

export interface ParakeetDisplay {
  displayName: string;
  icon: string;
  tagline: string;
  tier: 'fastest' | 'balanced';
  recommended: boolean;
}

export const PARAKEET_MODEL_DISPLAY: Record<string, ParakeetDisplay> = {
  'parakeet-tdt-0.6b-v3-int8': {
    displayName: 'Lightning',
    icon: '⚡',
    tagline: 'Real time • Best for speed, great accuracy',
    tier: 'fastest',
    recommended: true,
  },
  'parakeet-tdt-0.6b-v2-int8': {
    displayName: 'Compact',
    icon: '📦',
    tagline: 'Real time • Smaller size',
    tier: 'balanced',
    recommended: false,
  },
};

// The card's name, icon and tagline; models outside the table show their own.
export function displayOf(name: string, description: string) {
  const row = PARAKEET_MODEL_DISPLAY[name];
  return row
    ? { name: row.displayName, icon: row.icon, tagline: row.tagline }
    : { name, icon: '📦', tagline: description };
}

export interface ShownProgress {
  value: number;
  at: number; // milliseconds
}

// A progress event is shown when none was shown yet, when more than 300 ms passed, or when it
// moved by 5 points or more.
export function shouldShowProgress(last: ShownProgress | undefined, value: number, now: number) {
  if (!last) return true;
  return now - last.at > 300 || Math.abs(value - last.value) >= 5;
}
