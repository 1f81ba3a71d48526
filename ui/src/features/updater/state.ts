// The update checker's state and its pure transitions.
export type Phase = 'checking' | 'updating' | 'restarting' | 'error' | 'idle';

export interface ErrorInfo {
  // A translation key with its values, or a written text.
  message: { key: string; values?: Record<string, string | number> } | { text: string };
  critical: boolean;
}

export interface CheckerState {
  phase: Phase;
  log: string[];
  currentVersion: string | null;
  targetVersion: string | null;
  progress: number;
  total: number;
  received: number;
  error: ErrorInfo | null;
}

export type CheckerEvent =
  | { type: 'log'; line: string }
  | { type: 'versions'; current?: string | null; target?: string | null }
  | { type: 'updating' }
  | { type: 'started'; total: number }
  | { type: 'chunk'; length: number }
  | { type: 'finished' }
  | { type: 'restarting' }
  | { type: 'failed'; error: ErrorInfo }
  | { type: 'idle' };

export const initialState: CheckerState = {
  phase: 'checking',
  log: [],
  currentVersion: null,
  targetVersion: null,
  progress: 0,
  total: 0,
  received: 0,
  error: null,
};

export function reduce(state: CheckerState, event: CheckerEvent): CheckerState {
  switch (event.type) {
    case 'log':
      return { ...state, log: [...state.log, event.line] };
    case 'versions':
      return {
        ...state,
        currentVersion: event.current !== undefined ? event.current : state.currentVersion,
        targetVersion: event.target !== undefined ? event.target : state.targetVersion,
      };
    case 'updating':
      return { ...state, phase: 'updating', progress: 0, total: 0, received: 0 };
    case 'started':
      return { ...state, total: event.total };
    case 'chunk': {
      const received = state.received + event.length;
      const progress =
        state.total > 0
          ? Math.min(100, Math.round((received / state.total) * 100))
          : state.progress;
      return { ...state, received, progress };
    }
    case 'finished':
      return { ...state, progress: 100 };
    case 'restarting':
      return { ...state, phase: 'restarting' };
    case 'failed':
      return { ...state, phase: 'error', error: event.error };
    case 'idle':
      return { ...state, phase: 'idle' };
  }
}

// "HH:MM:SS " in UTC, then the text.
export function logLine(now: Date, text: string): string {
  return `${now.toISOString().slice(11, 19)} ${text}`;
}

export const toMiB = (bytes: number): number => Math.round(bytes / (1024 * 1024));

export const REQUIRED_FREE_BYTES = 524_288_000;
