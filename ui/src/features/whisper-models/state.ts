import type { ModelInfo, ModelStatus } from './types';

// How the manager shows one row.
export type RowStatus =
  | { kind: 'available' }
  | { kind: 'missing' }
  | { kind: 'downloading'; progress: number }
  | { kind: 'error'; message: string }
  | { kind: 'corrupted' };

export function rowStatus(status: ModelStatus): RowStatus {
  if (status === 'Available') return { kind: 'available' };
  if (status === 'Missing') return { kind: 'missing' };
  if ('Downloading' in status)
    return { kind: 'downloading', progress: status.Downloading.progress };
  if ('Error' in status) return { kind: 'error', message: status.Error };
  return { kind: 'corrupted' };
}

// The model list merged with the downloads the page started (kept in browser storage): a
// stored download whose model is now Missing or Corrupted is dropped and shown as it is; one
// whose model is in another state but Available shows as downloading at 0 % (a Downloading
// status keeps its own progress).
export function mergeModelList(
  models: ModelInfo[],
  stored: readonly string[],
): { statuses: Map<string, RowStatus>; downloading: string[] } {
  const statuses = new Map<string, RowStatus>();
  const downloading: string[] = [];
  for (const model of models) {
    const status = rowStatus(model.status);
    if (!stored.includes(model.name) || status.kind === 'available') {
      statuses.set(model.name, status);
      continue;
    }
    if (status.kind === 'missing' || status.kind === 'corrupted') {
      statuses.set(model.name, status);
      continue;
    }
    downloading.push(model.name);
    statuses.set(model.name, {
      kind: 'downloading',
      progress: status.kind === 'downloading' ? status.progress : 0,
    });
  }
  return { statuses, downloading };
}

export interface ShownProgress {
  at: number; // ms
  progress: number;
}

// A progress event is shown when none was shown yet, the last one is more than 300 ms old, or
// the progress moved by 5 points or more.
export function shouldShowProgress(last: ShownProgress | undefined, progress: number, now: number) {
  if (!last) return true;
  return now - last.at > 300 || Math.abs(progress - last.progress) >= 5;
}

// "base" when it is available, else the first available model.
export function defaultSelection(models: ModelInfo[]): string | null {
  const available = models.filter((m) => m.status === 'Available');
  if (available.some((m) => m.name === 'base')) return 'base';
  return available[0]?.name ?? null;
}

export const RECOMMENDED = ['base', 'small', 'large-v3-turbo'] as const;

export function sizeText(sizeMb: number): string {
  return sizeMb >= 1000 ? `${(sizeMb / 1000).toFixed(1)} GB` : `${sizeMb} MB`;
}

// Translation keys of the speed and accuracy phrases.
export function speedKey(speed: string): string | null {
  switch (speed) {
    case 'Very Fast':
      return 'whisperModels.speedRealTime';
    case 'Fast':
      return 'whisperModels.speedFast';
    case 'Medium':
      return 'whisperModels.speedModerate';
    case 'Slow':
      return 'whisperModels.speedSlower';
    default:
      return null;
  }
}

export function accuracyKey(name: string, accuracy: string): string | null {
  const base = name.replace(/-q[45]_0$/, '');
  switch (base) {
    case 'large-v3':
      return 'whisperModels.accuracyHighest';
    case 'large-v3-turbo':
      return 'whisperModels.accuracyBestWithSpeed';
    case 'medium':
      return accuracy === 'High'
        ? 'whisperModels.accuracyProfessional'
        : 'whisperModels.accuracyBalanced';
    case 'small':
      return 'whisperModels.accuracyGood';
    case 'base':
      return 'whisperModels.accuracyBalanced';
    case 'tiny':
      return 'whisperModels.accuracyFastest';
    default:
      return null;
  }
}

export function quantisation(name: string): 'q5' | 'q4' | null {
  if (name.includes('-q5_0')) return 'q5';
  if (name.includes('-q4_0')) return 'q4';
  return null;
}

export const DOWNLOADS_KEY = 'downloading-models';

export function readStoredDownloads(storage: Pick<Storage, 'getItem'>): string[] {
  try {
    const parsed: unknown = JSON.parse(storage.getItem(DOWNLOADS_KEY) ?? '[]');
    return Array.isArray(parsed) ? parsed.filter((n): n is string => typeof n === 'string') : [];
  } catch {
    return [];
  }
}

export function writeStoredDownloads(storage: Pick<Storage, 'setItem'>, names: Iterable<string>) {
  storage.setItem(DOWNLOADS_KEY, JSON.stringify([...new Set(names)]));
}
