import type { PhysicalPosition } from '../api';

export const WIDGET_SIZE = { width: 48, height: 48 };
export const GROWN_SIZE = { width: 264, height: 244 };
// The window grows up and to the left, so the button keeps its place on the screen.
export const GROW_OFFSET = {
  x: (GROWN_SIZE.width - WIDGET_SIZE.width) / 2,
  y: GROWN_SIZE.height - WIDGET_SIZE.height,
};
export const OPEN_DELAY_MS = 220;
export const CLOSE_DELAY_MS = 160;

export const DICTATION_LANGUAGES = ['auto', 'en', 'es', 'fr', 'de', 'it', 'pt'] as const;

// The widget's own window, as the page can move and size it.
export interface WidgetWindowOps {
  scaleFactor(): Promise<number>;
  outerPosition(): Promise<PhysicalPosition>;
  setPosition(x: number, y: number): Promise<unknown>;
  setSize(width: number, height: number): Promise<unknown>;
}

// Grows the widget window for its panel and shrinks it back, one change after another in the
// order asked; a failed change is logged and the next one runs.
// Lifetime: one per widget page. Thread-safety: the page's event loop only.
export class WidgetWindow {
  private grown = false;
  private queue: Promise<void> = Promise.resolve();

  constructor(
    private readonly ops: WidgetWindowOps,
    private readonly log: Pick<Console, 'warn'> = console,
  ) {}

  isGrown(): boolean {
    return this.grown;
  }

  grow(): Promise<void> {
    return this.enqueue('grow', async () => {
      if (this.grown) return;
      const { x, y } = await this.logicalPosition();
      await this.ops.setPosition(x - GROW_OFFSET.x, y - GROW_OFFSET.y);
      await this.ops.setSize(GROWN_SIZE.width, GROWN_SIZE.height);
      this.grown = true;
    });
  }

  shrink(): Promise<void> {
    return this.enqueue('shrink', async () => {
      if (!this.grown) return;
      const { x, y } = await this.logicalPosition();
      await this.ops.setSize(WIDGET_SIZE.width, WIDGET_SIZE.height);
      await this.ops.setPosition(x + GROW_OFFSET.x, y + GROW_OFFSET.y);
      this.grown = false;
    });
  }

  // Resolves once every grow and shrink asked for so far has ended.
  settled(): Promise<void> {
    return this.queue;
  }

  private async logicalPosition(): Promise<{ x: number; y: number }> {
    const [scale, position] = await Promise.all([this.ops.scaleFactor(), this.ops.outerPosition()]);
    const factor = scale > 0 ? scale : 1;
    return { x: position.x / factor, y: position.y / factor };
  }

  private enqueue(name: 'grow' | 'shrink', change: () => Promise<void>): Promise<void> {
    this.queue = this.queue
      .then(change)
      .catch((error: unknown) => this.log.warn(`[dictation-widget] ${name} failed:`, error));
    return this.queue;
  }
}

export type PanelState = 'closed' | 'opening' | 'open' | 'closing';

export interface PanelDeps {
  window: Pick<WidgetWindow, 'grow' | 'shrink'>;
  setTimeout: (fn: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
  onChange: (state: PanelState) => void;
  // The panel has opened: read the microphones and the settings.
  onOpened: () => void;
}

// The widget's hover panel: it opens 220 ms after the pointer comes onto the button or the
// panel and closes 160 ms after it leaves the view; the window is grown exactly while the panel
// is open or closing. Lifetime: one per widget page. Thread-safety: the page's event loop only.
export class WidgetPanel {
  private state: PanelState = 'closed';
  private timer: unknown = null;
  // The grow under way moves the window from under the pointer for a moment: a leave seen
  // meanwhile is acted on once the window has its new size (and a return cancels it).
  private growing = false;
  private leftWhileGrowing = false;

  constructor(private readonly deps: PanelDeps) {}

  current(): PanelState {
    return this.state;
  }

  pointerEntered(): void {
    if (this.growing) {
      this.leftWhileGrowing = false;
      return;
    }
    if (this.state === 'closing') {
      this.cancelTimer();
      this.set('open');
      return;
    }
    if (this.state !== 'closed') return;
    this.set('opening');
    this.timer = this.deps.setTimeout(() => {
      this.timer = null;
      this.growing = true;
      this.leftWhileGrowing = false;
      void this.deps.window.grow().then(() => {
        this.growing = false;
        if (this.state !== 'opening') return;
        this.set('open');
        this.deps.onOpened();
        if (this.leftWhileGrowing) this.pointerLeft();
      });
    }, OPEN_DELAY_MS);
  }

  pointerLeft(): void {
    if (this.growing) {
      this.leftWhileGrowing = true;
      return;
    }
    if (this.state === 'opening') {
      // A grow already under way is undone.
      this.cancelTimer();
      this.finishClosing();
      return;
    }
    if (this.state !== 'open') return;
    this.set('closing');
    this.timer = this.deps.setTimeout(() => {
      this.timer = null;
      this.finishClosing();
    }, CLOSE_DELAY_MS);
  }

  // At once: a press on the button, a session that starts, the settings link.
  closeNow(): void {
    this.cancelTimer();
    if (this.state !== 'closed') this.finishClosing();
  }

  dispose(): void {
    this.cancelTimer();
  }

  private finishClosing(): void {
    this.set('closed');
    void this.deps.window.shrink();
  }

  private cancelTimer(): void {
    if (this.timer !== null) this.deps.clearTimeout(this.timer);
    this.timer = null;
  }

  private set(state: PanelState): void {
    this.state = state;
    this.deps.onChange(state);
  }
}

// The microphones the panel offers: the system default (empty value), the input devices, and
// the saved one when it is not connected now.
export function microphoneChoices(inputs: readonly string[], saved: string | null): string[] {
  return saved && !inputs.includes(saved) ? [...inputs, saved] : [...inputs];
}
