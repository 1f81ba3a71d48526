import { useEffect, useReducer } from 'react';
import { dictationBridge, type DictationBridge } from '../api';
import { INITIAL_OVERLAY, reduceOverlay, type OverlayState } from './overlayState';

// The overlay state of one view, from the dictation events and one state read at start.
export function useOverlayState(bridge: DictationBridge = dictationBridge): OverlayState {
  const [state, dispatch] = useReducer(reduceOverlay, INITIAL_OVERLAY);
  useEffect(() => {
    bridge
      .getState()
      .then((payload) => dispatch({ type: 'state', payload }))
      .catch(() => {});
    const stops = [
      bridge.onState((payload) => dispatch({ type: 'state', payload })),
      bridge.onPartial((payload) => dispatch({ type: 'partial', payload })),
      bridge.onDone((payload) => dispatch({ type: 'done', payload })),
      bridge.onError((payload) => dispatch({ type: 'error', payload })),
    ];
    return () => {
      for (const stop of stops) void stop.then((unlisten) => unlisten());
    };
  }, [bridge]);
  return state;
}
