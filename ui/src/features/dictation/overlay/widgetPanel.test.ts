import { describe, expect, it, vi } from 'vitest';
import {
  microphoneChoices,
  WidgetPanel,
  WidgetWindow,
  type PanelState,
  type WidgetWindowOps,
} from './widgetPanel';

// Window calls that each take a while, recorded in the order they start.
function slowWindow(failOn?: string) {
  const log: string[] = [];
  let place = { x: 400, y: 400 };
  const later = <T>(value: T) => new Promise<T>((resolve) => setTimeout(() => resolve(value), 5));
  const ops: WidgetWindowOps = {
    scaleFactor: () => later(1),
    outerPosition: () => later({ ...place }),
    setPosition: async (x, y) => {
      log.push(`move ${x},${y}`);
      if (failOn === 'move') throw 'window gone';
      place = { x, y };
      await later(null);
    },
    setSize: async (w, h) => {
      log.push(`size ${w}x${h}`);
      await later(null);
    },
  };
  return { ops, log };
}

describe('the widget window', () => {
  it('runs grows and shrinks one after another, each once for its state', async () => {
    const { ops, log } = slowWindow();
    const window = new WidgetWindow(ops);
    void window.grow();
    void window.grow();
    void window.shrink();
    void window.shrink();
    void window.grow();
    await window.settled();
    expect(log).toEqual([
      'move 292,204',
      'size 264x244',
      'size 48x48',
      'move 400,400',
      'move 292,204',
      'size 264x244',
    ]);
    expect(window.isGrown()).toBe(true);
  });

  it('logs a failed change and goes on with the next', async () => {
    const { ops, log } = slowWindow('move');
    const warn = vi.fn();
    const window = new WidgetWindow(ops, { warn });
    void window.grow();
    void window.shrink();
    await window.settled();
    expect(warn).toHaveBeenCalledWith('[dictation-widget] grow failed:', 'window gone');
    // Not grown, so the shrink had nothing to undo.
    expect(log).toEqual(['move 292,204']);
    expect(window.isGrown()).toBe(false);
  });
});

describe('the widget panel', () => {
  // A panel whose grows end when the test says so.
  function panel() {
    vi.useFakeTimers();
    const states: PanelState[] = [];
    let finishGrow: () => void = () => {};
    const window = {
      grow: vi.fn(() => new Promise<void>((resolve) => (finishGrow = resolve))),
      shrink: vi.fn(async () => {}),
    };
    const opened = vi.fn();
    const controller = new WidgetPanel({
      window,
      setTimeout: (fn, ms) => setTimeout(fn, ms),
      clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
      onChange: (state) => states.push(state),
      onOpened: opened,
    });
    return { controller, window, opened, states, finishGrow: () => finishGrow() };
  }

  it('a leave while the window grows closes it once grown, unless the pointer comes back', async () => {
    for (const comesBack of [false, true]) {
      const { controller, window, opened, finishGrow } = panel();
      controller.pointerEntered();
      await vi.advanceTimersByTimeAsync(220);
      expect(window.grow).toHaveBeenCalledTimes(1);
      controller.pointerLeft(); // the window moved from under the pointer
      if (comesBack) controller.pointerEntered();
      finishGrow();
      await vi.advanceTimersByTimeAsync(0);
      expect(opened).toHaveBeenCalledTimes(1);
      await vi.advanceTimersByTimeAsync(160);
      expect(controller.current()).toBe(comesBack ? 'open' : 'closed');
      expect(window.shrink).toHaveBeenCalledTimes(comesBack ? 0 : 1);
      vi.useRealTimers();
    }
  });
});

describe('microphoneChoices', () => {
  it.each([
    [['A', 'B'], null, ['A', 'B']],
    [['A', 'B'], 'B', ['A', 'B']],
    [['A'], 'Gone', ['A', 'Gone']],
  ])('%j with the saved %j', (inputs, saved, choices) => {
    expect(microphoneChoices(inputs, saved)).toEqual(choices);
  });
});
