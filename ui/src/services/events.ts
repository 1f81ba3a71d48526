import { currentWindowLabel } from './windowLabel';

export interface BridgeEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export type EventHandler = (event: BridgeEvent) => void;
export type UnlistenFn = () => void;
export type ConnectionStatus = 'connected' | 'disconnected';

export interface ListenOptions {
  // Only deliveries addressed to the window with this label (sent with emitTo).
  target?: string;
}

// The part of a WebSocket the bridge uses; tests pass a fake.
export interface EventSocket {
  send(data: string): void;
  close(): void;
  onopen: ((event: Event) => void) | null;
  onclose: ((event: CloseEvent) => void) | null;
  onerror: ((event: Event) => void) | null;
  onmessage: ((event: MessageEvent) => void) | null;
}

export interface EventBridgeDeps {
  createSocket: (url: string) => EventSocket;
  url: () => string;
  setTimeout: (callback: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
  // Waits before reconnecting: the n-th consecutive failure waits the n-th entry, then the last.
  reconnectDelaysMs: readonly number[];
}

interface Registration {
  handler: EventHandler;
  target: string | undefined;
}

interface Delivery {
  type: 'event';
  event: string;
  id: number;
  payload: unknown;
  target?: string;
}

// The server's answer to one subscribe message; `error` when the window may not listen.
interface Subscribed {
  type: 'subscribed';
  event: string;
  error?: string;
}

// The handlers of one name, and whether the server has taken the subscription.
interface Subscription {
  registrations: Set<Registration>;
  active: boolean;
  waiters: Array<{ resolve: () => void; reject: (reason: string) => void }>;
}

function parseMessage(data: unknown): Delivery | Subscribed | null {
  if (typeof data !== 'string') return null;
  let message: unknown;
  try {
    message = JSON.parse(data);
  } catch {
    return null;
  }
  if (typeof message !== 'object' || message === null) return null;
  const record = message as Record<string, unknown>;
  const event = record['event'];
  if (typeof event !== 'string') return null;
  if (record['type'] === 'subscribed') {
    const error = record['error'];
    return { type: 'subscribed', event, ...(typeof error === 'string' ? { error } : {}) };
  }
  if (record['type'] !== 'event') return null;
  const target = record['target'];
  return {
    type: 'event',
    event,
    id: typeof record['id'] === 'number' ? record['id'] : 0,
    payload: record['payload'] ?? null,
    ...(typeof target === 'string' ? { target } : {}),
  };
}

// The page's one event socket: subscriptions by name, emits, and deliveries to handlers.
// Connects on first use and reconnects with back-off after the socket closes, subscribing
// again to every name that has handlers. Emits made while the socket is closed are queued and
// sent, in order, once it opens. `listen` and `once` resolve once the server has answered the
// subscription, so an event emitted after that reaches the handler.
// Lifetime: one per page. Thread-safety: the page's thread only.
export class EventBridge {
  private readonly deps: EventBridgeDeps;
  private readonly subscriptions = new Map<string, Subscription>();
  // Subscribe messages of the current socket not answered yet, by name. The server answers in
  // order, so a name is taken only when its last request is answered.
  private readonly unanswered = new Map<string, number>();
  private readonly statusListeners = new Set<(status: ConnectionStatus) => void>();
  private pending: string[] = [];
  private socket: EventSocket | null = null;
  private open = false;
  private started = false;
  private stopped = false;
  private failures = 0;
  private reconnectTimer: unknown = null;

  constructor(deps: EventBridgeDeps) {
    this.deps = deps;
  }

  status(): ConnectionStatus {
    return this.open ? 'connected' : 'disconnected';
  }

  // Calls `listener` on every status change; answers the function that stops it.
  onStatusChange(listener: (status: ConnectionStatus) => void): UnlistenFn {
    this.ensureStarted();
    this.statusListeners.add(listener);
    return () => {
      this.statusListeners.delete(listener);
    };
  }

  // Rejects with the server's text when the window may not listen.
  listen(event: string, handler: EventHandler, options: ListenOptions = {}): Promise<UnlistenFn> {
    const unlisten = this.add(event, { handler, target: options.target });
    return this.whenActive(event).then(() => unlisten);
  }

  // The handler runs for the first matching delivery only; it is unsubscribed before it runs.
  once(event: string, handler: EventHandler, options: ListenOptions = {}): Promise<UnlistenFn> {
    const unlisten = this.add(event, {
      handler: (delivery) => {
        unlisten();
        handler(delivery);
      },
      target: options.target,
    });
    return this.whenActive(event).then(() => unlisten);
  }

  emit(event: string, payload: unknown = null): Promise<void> {
    this.ensureStarted();
    this.sendOrQueue({ type: 'emit', event, payload });
    return Promise.resolve();
  }

  emitTo(target: string, event: string, payload: unknown = null): Promise<void> {
    this.ensureStarted();
    this.sendOrQueue({ type: 'emitTo', target, event, payload });
    return Promise.resolve();
  }

  // Closes the socket for good; used when a page is torn down (and by tests). Pending
  // `listen` calls resolve; their handlers hear nothing.
  stop(): void {
    this.stopped = true;
    if (this.reconnectTimer !== null) this.deps.clearTimeout(this.reconnectTimer);
    this.reconnectTimer = null;
    const socket = this.socket;
    this.socket = null;
    socket?.close();
    this.setOpen(false);
    for (const subscription of this.subscriptions.values()) this.settle(subscription);
  }

  private add(event: string, registration: Registration): UnlistenFn {
    this.ensureStarted();
    let subscription = this.subscriptions.get(event);
    if (!subscription) {
      subscription = { registrations: new Set(), active: false, waiters: [] };
      this.subscriptions.set(event, subscription);
      if (this.open) this.subscribe(event);
    }
    subscription.registrations.add(registration);
    return () => this.remove(event, registration);
  }

  private remove(event: string, registration: Registration): void {
    const subscription = this.subscriptions.get(event);
    if (!subscription || !subscription.registrations.delete(registration)) return;
    if (subscription.registrations.size > 0) return;
    this.subscriptions.delete(event);
    // A `once` fired by a delivery of an earlier subscription may end before its answer.
    this.settle(subscription);
    if (this.open) this.send({ type: 'unsubscribe', event });
  }

  private whenActive(event: string): Promise<void> {
    const subscription = this.subscriptions.get(event);
    if (!subscription || subscription.active || this.stopped) return Promise.resolve();
    return new Promise((resolve, reject) => subscription.waiters.push({ resolve, reject }));
  }

  private subscribe(event: string): void {
    this.unanswered.set(event, (this.unanswered.get(event) ?? 0) + 1);
    this.send({ type: 'subscribe', event });
  }

  private answered(answer: Subscribed): void {
    const count = this.unanswered.get(answer.event) ?? 0;
    if (count === 0) return;
    if (count > 1) {
      this.unanswered.set(answer.event, count - 1);
      return;
    }
    this.unanswered.delete(answer.event);
    const subscription = this.subscriptions.get(answer.event);
    if (!subscription) return;
    if (answer.error === undefined) {
      this.settle(subscription);
      return;
    }
    // Refused: the handlers go, and the waiting calls fail with the server's text.
    this.subscriptions.delete(answer.event);
    const waiters = subscription.waiters;
    subscription.waiters = [];
    for (const waiter of waiters) waiter.reject(answer.error);
  }

  private settle(subscription: Subscription): void {
    subscription.active = true;
    const waiters = subscription.waiters;
    subscription.waiters = [];
    for (const waiter of waiters) waiter.resolve();
  }

  // Opens the socket now; listen, emit and status listeners also do so on first use.
  connect(): void {
    this.ensureStarted();
  }

  private ensureStarted(): void {
    if (this.started || this.stopped) return;
    this.started = true;
    this.openSocket();
  }

  private openSocket(): void {
    this.reconnectTimer = null;
    if (this.stopped) return;
    let socket: EventSocket;
    try {
      socket = this.deps.createSocket(this.deps.url());
    } catch {
      this.scheduleReconnect();
      return;
    }
    this.socket = socket;
    socket.onopen = () => {
      if (this.socket !== socket) return;
      this.failures = 0;
      // Subscriptions and queued emits go out before anyone is told the socket is open, so a
      // page that shows "connected" has already asked for its subscriptions.
      this.open = true;
      this.unanswered.clear();
      for (const event of this.subscriptions.keys()) this.subscribe(event);
      const queued = this.pending;
      this.pending = [];
      for (const message of queued) socket.send(message);
      this.notifyStatus();
    };
    socket.onmessage = (message) => {
      if (this.socket !== socket) return;
      const parsed = parseMessage(message.data);
      if (parsed?.type === 'event') this.deliver(parsed);
      else if (parsed?.type === 'subscribed') this.answered(parsed);
    };
    socket.onclose = () => {
      if (this.socket !== socket) return;
      this.socket = null;
      // The next socket subscribes afresh; `listen` calls still waiting wait for its answers.
      this.unanswered.clear();
      for (const subscription of this.subscriptions.values()) subscription.active = false;
      this.setOpen(false);
      this.scheduleReconnect();
    };
    socket.onerror = () => {
      // A close always follows; reconnection is handled there.
    };
  }

  private scheduleReconnect(): void {
    if (this.stopped || this.reconnectTimer !== null) return;
    const delays = this.deps.reconnectDelaysMs;
    const delay = delays[Math.min(this.failures, delays.length - 1)] ?? 1000;
    this.failures += 1;
    this.reconnectTimer = this.deps.setTimeout(() => this.openSocket(), delay);
  }

  private deliver(delivery: Delivery): void {
    const set = this.subscriptions.get(delivery.event)?.registrations;
    if (!set) return;
    const event: BridgeEvent = {
      event: delivery.event,
      id: delivery.id,
      payload: delivery.payload,
    };
    for (const registration of [...set]) {
      if (registration.target !== undefined && registration.target !== delivery.target) continue;
      try {
        registration.handler(event);
      } catch (error) {
        console.error(`[events] handler for ${delivery.event} failed:`, error);
      }
    }
  }

  private send(message: object): void {
    this.socket?.send(JSON.stringify(message));
  }

  private sendOrQueue(message: object): void {
    if (this.open && this.socket) this.socket.send(JSON.stringify(message));
    else this.pending.push(JSON.stringify(message));
  }

  private setOpen(open: boolean): void {
    if (this.open === open) return;
    this.open = open;
    this.notifyStatus();
  }

  private notifyStatus(): void {
    const status = this.status();
    for (const listener of [...this.statusListeners]) listener(status);
  }
}

function defaultEventsUrl(): string {
  const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
  const label = encodeURIComponent(currentWindowLabel());
  return `${scheme}//${location.host}/events?window=${label}`;
}

export const events = new EventBridge({
  createSocket: (url) => new WebSocket(url),
  url: defaultEventsUrl,
  setTimeout: (callback, ms) => setTimeout(callback, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  reconnectDelaysMs: [250, 500, 1000, 2000, 5000],
});

export const listen = events.listen.bind(events);
export const once = events.once.bind(events);
export const emit = events.emit.bind(events);
export const emitTo = events.emitTo.bind(events);
