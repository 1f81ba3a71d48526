import type { ParakeetModelInfo, ParakeetStatus } from './api';
import { displayOf, shouldShowProgress, type ShownProgress } from './status';

// The Parakeet model manager's state and transitions, without the view.

export const DEFAULT_PARAKEET_MODEL = 'parakeet-tdt-0.6b-v3-int8';

export interface ManagerState {
  models: ParakeetModelInfo[];
  downloading: Set<string>; // downloads this manager started
  shown: Map<string, ShownProgress>; // last progress shown per model
}

export const emptyManager = (): ManagerState => ({
  models: [],
  downloading: new Set(),
  shown: new Map(),
});

function withStatus(state: ManagerState, name: string, status: ParakeetStatus): ManagerState {
  return {
    ...state,
    models: state.models.map((m) => (m.name === name ? { ...m, status } : m)),
  };
}

function without<T>(set: Set<T>, value: T): Set<T> {
  const next = new Set(set);
  next.delete(value);
  return next;
}

function forget(map: Map<string, ShownProgress>, name: string): Map<string, ShownProgress> {
  const next = new Map(map);
  next.delete(name);
  return next;
}

export const isAvailable = (m: ParakeetModelInfo) => m.status === 'Available';

// The first load's pick when nothing is selected: v3 when downloaded, else the first downloaded.
export function initialSelection(models: ParakeetModelInfo[]): string | undefined {
  const v3 = models.find((m) => m.name === DEFAULT_PARAKEET_MODEL && isAvailable(m));
  return (v3 ?? models.find(isAvailable))?.name;
}

// The recommended model first, the others in list order.
export function orderForDisplay(models: ParakeetModelInfo[]): ParakeetModelInfo[] {
  return [
    ...models.filter((m) => m.name === DEFAULT_PARAKEET_MODEL),
    ...models.filter((m) => m.name !== DEFAULT_PARAKEET_MODEL),
  ];
}

export function loaded(state: ManagerState, models: ParakeetModelInfo[]): ManagerState {
  return { ...state, models };
}

// A download action; null when this manager already downloads the model.
export function startDownload(state: ManagerState, name: string): ManagerState | null {
  if (state.downloading.has(name)) return null;
  const next = withStatus(state, name, { Downloading: 0 });
  return { ...next, downloading: new Set(state.downloading).add(name) };
}

export function downloadRejected(state: ManagerState, name: string, text = 'Download failed') {
  return {
    ...withStatus(state, name, { Error: text }),
    downloading: without(state.downloading, name),
  };
}

// A progress event, kept only when the throttle lets it through.
export function progressEvent(
  state: ManagerState,
  name: string,
  progress: number,
  now: number,
): ManagerState {
  if (!shouldShowProgress(state.shown.get(name), progress, now)) return state;
  const shown = new Map(state.shown).set(name, { value: progress, at: now });
  return { ...withStatus(state, name, { Downloading: progress }), shown };
}

export function completeEvent(state: ManagerState, name: string): ManagerState {
  return {
    ...withStatus(state, name, 'Available'),
    downloading: without(state.downloading, name),
    shown: forget(state.shown, name),
  };
}

export function errorEvent(state: ManagerState, name: string, error: string): ManagerState {
  return {
    ...withStatus(state, name, { Error: error }),
    downloading: without(state.downloading, name),
    shown: forget(state.shown, name),
  };
}

export function cancelled(state: ManagerState, name: string): ManagerState {
  return {
    ...withStatus(state, name, 'Missing'),
    downloading: without(state.downloading, name),
    shown: forget(state.shown, name),
  };
}

// The name the messages use: the display name, or the model's own.
export function messageName(state: ManagerState, name: string): string {
  const model = state.models.find((m) => m.name === name);
  return displayOf(name, model?.description ?? '').name;
}
