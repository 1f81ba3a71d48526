import { describe, expect, it } from 'vitest';
import { ERROR_CARDS, INITIAL_OVERLAY, isDrag, reduceOverlay } from './overlayState';

describe('overlay state', () => {
  it('wipes the partial text and the last result when a session starts listening', () => {
    let state = reduceOverlay(INITIAL_OVERLAY, {
      type: 'partial',
      payload: { text: 'old words', is_final_segment: false },
    });
    state = reduceOverlay(state, {
      type: 'done',
      payload: { text: 'x', raw_fallback: true, injected: true },
    });
    state = reduceOverlay(state, { type: 'state', payload: { state: 'done', enabled: true } });
    expect(state.partial).toBe('old words');
    expect(state.lastResult?.raw_fallback).toBe(true);
    state = reduceOverlay(state, { type: 'state', payload: { state: 'listening', enabled: true } });
    expect(state).toEqual({ ...INITIAL_OVERLAY, phase: 'listening', enabled: true });
  });

  it('takes the error kind from the state and from the error event', () => {
    let state = reduceOverlay(INITIAL_OVERLAY, {
      type: 'state',
      payload: { state: 'error', error_kind: 'offline', enabled: true },
    });
    expect(state.errorKind).toBe('offline');
    state = reduceOverlay(state, { type: 'error', payload: { kind: 'signed_out' } });
    expect(state.errorKind).toBe('signed_out');
    state = reduceOverlay(state, { type: 'state', payload: { state: 'idle', enabled: true } });
    expect(state.errorKind).toBeNull();
  });

  it('has one card per kind with its action', () => {
    expect(Object.values(ERROR_CARDS).map((card) => card.action)).toEqual([
      'onboarding-mic',
      'onboarding-accessibility',
      'retry',
      'signin',
    ]);
  });

  it.each([
    [3, 0, false],
    [0, 4, false],
    [3, 3, true],
    [10, 0, true],
  ])('a move of (%i, %i) is a drag: %s', (dx, dy, drag) => {
    expect(isDrag({ x: 100, y: 100 }, { x: 100 + dx, y: 100 + dy })).toBe(drag);
  });
});
