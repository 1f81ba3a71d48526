export const TAGLINE_KEYS = [
  'auth.tagline1',
  'auth.tagline2',
  'auth.tagline3',
  'auth.tagline4',
  'auth.tagline5',
  'auth.tagline6',
] as const;

export const TYPE_MS = 60;
export const HOLD_MS = 2_500;
export const ERASE_MS = 30;

export interface TaglineState {
  index: number;
  shown: number;
  phase: 'typing' | 'holding' | 'erasing';
}

// The next state of the typed tagline and how long to wait before it.
export function nextTagline(
  state: TaglineState,
  length: number,
  count: number,
): { state: TaglineState; delay: number } {
  switch (state.phase) {
    case 'typing':
      if (state.shown < length)
        return { state: { ...state, shown: state.shown + 1 }, delay: TYPE_MS };
      return { state: { ...state, phase: 'holding' }, delay: HOLD_MS };
    case 'holding':
      return { state: { ...state, phase: 'erasing' }, delay: ERASE_MS };
    case 'erasing':
      if (state.shown > 0) return { state: { ...state, shown: state.shown - 1 }, delay: ERASE_MS };
      return {
        state: { index: (state.index + 1) % count, shown: 0, phase: 'typing' },
        delay: TYPE_MS,
      };
  }
}
