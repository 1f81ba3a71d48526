import { useCallback, useEffect, useRef, useState } from 'react';

export const SAVED_MIN_DELAY_MS = 400;
export const SAVED_SHOWN_MS = 1_500;

export type SaveIndicator = 'idle' | 'saving' | 'saved';

// The summary editor's save indicator: "Saving..." from a save's start, "Saved" no earlier
// than 400 ms after that start and for 1500 ms; an edit clears it at once.
export function useSaveIndicator(now: () => number = () => Date.now()) {
  const [state, setState] = useState<SaveIndicator>('idle');
  const started = useRef(0);
  const timers = useRef<ReturnType<typeof setTimeout>[]>([]);

  const cancel = useCallback(() => {
    for (const timer of timers.current) clearTimeout(timer);
    timers.current = [];
  }, []);

  useEffect(() => cancel, [cancel]);

  const onSaveStart = useCallback(() => {
    cancel();
    started.current = now();
    setState('saving');
  }, [cancel, now]);

  const onSaveSuccess = useCallback(() => {
    cancel();
    const wait = Math.max(0, SAVED_MIN_DELAY_MS - (now() - started.current));
    timers.current.push(
      setTimeout(() => {
        setState('saved');
        timers.current.push(setTimeout(() => setState('idle'), SAVED_SHOWN_MS));
      }, wait),
    );
  }, [cancel, now]);

  const onEdit = useCallback(() => {
    cancel();
    setState('idle');
  }, [cancel]);

  return { state, onSaveStart, onSaveSuccess, onEdit };
}
