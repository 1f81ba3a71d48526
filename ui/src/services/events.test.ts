import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { EventBridge, type EventSocket } from './events';

// Stands in for the server's socket. With `answers` on it answers each subscribe a moment
// later, as the server does; tests of the answer itself turn it off and call `answer`.
class FakeSocket implements EventSocket {
  readonly sent: unknown[] = [];
  closed = false;
  answers = true;
  onopen: EventSocket['onopen'] = null;
  onclose: EventSocket['onclose'] = null;
  onerror: EventSocket['onerror'] = null;
  onmessage: EventSocket['onmessage'] = null;

  constructor(readonly url: string) {}

  send(data: string): void {
    const message = JSON.parse(data) as { type: string; event: string };
    this.sent.push(message);
    if (this.answers && message.type === 'subscribe') {
      void Promise.resolve().then(() => this.answer(message.event));
    }
  }
  answer(event: string, error?: string): void {
    this.deliver({ type: 'subscribed', event, ...(error !== undefined ? { error } : {}) });
  }
  close(): void {
    this.closed = true;
  }
  open(): void {
    this.onopen?.(new Event('open'));
  }
  drop(): void {
    this.onclose?.(new Event('close') as CloseEvent);
  }
  deliver(message: object): void {
    this.onmessage?.(new MessageEvent('message', { data: JSON.stringify(message) }));
  }
}

function setup({ connect = true, answers = true } = {}) {
  const sockets: FakeSocket[] = [];
  const bridge = new EventBridge({
    createSocket: (url) => {
      const socket = new FakeSocket(url);
      socket.answers = answers;
      sockets.push(socket);
      return socket;
    },
    url: () => 'ws://127.0.0.1:1/events?window=main',
    setTimeout: (callback, ms) => setTimeout(callback, ms),
    clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
    reconnectDelaysMs: [100, 200, 400],
  });
  const socket = (index = sockets.length - 1): FakeSocket => {
    const found = sockets[index];
    if (!found) throw new Error(`no socket ${index}`);
    return found;
  };
  if (connect) bridge.connect();
  return { bridge, sockets, socket };
}

const event = (name: string, id: number, payload: unknown, target?: string) => ({
  type: 'event',
  event: name,
  id,
  payload,
  ...(target !== undefined ? { target } : {}),
});

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
});

describe('EventBridge subscriptions', () => {
  it('subscribes once per name however many handlers listen', async () => {
    const { bridge, socket } = setup();
    const first = vi.fn();
    const second = vi.fn();
    const listening = [
      bridge.listen('recording-started', first),
      bridge.listen('recording-started', second),
    ];
    socket().open();
    await Promise.all(listening);
    await bridge.listen('recording-started', vi.fn());

    expect(socket().sent).toEqual([{ type: 'subscribe', event: 'recording-started' }]);
    socket().deliver(event('recording-started', 7, { meeting_id: 'm1' }));
    expect(first).toHaveBeenCalledWith({
      event: 'recording-started',
      id: 7,
      payload: { meeting_id: 'm1' },
    });
    expect(second).toHaveBeenCalledTimes(1);
  });

  it('unsubscribes when the last handler of a name goes, and only then', async () => {
    const { bridge, socket } = setup();
    socket().open();
    const stopFirst = await bridge.listen('a', vi.fn());
    const stopSecond = await bridge.listen('a', vi.fn());
    stopFirst();
    stopFirst();
    expect(socket().sent).toEqual([{ type: 'subscribe', event: 'a' }]);
    stopSecond();
    expect(socket().sent).toEqual([
      { type: 'subscribe', event: 'a' },
      { type: 'unsubscribe', event: 'a' },
    ]);
  });

  it('an unlistened handler hears nothing more', async () => {
    const { bridge, socket } = setup();
    socket().open();
    const handler = vi.fn();
    const stop = await bridge.listen('a', handler);
    stop();
    socket().deliver(event('a', 1, null));
    expect(handler).not.toHaveBeenCalled();
  });

  it('once runs for the first delivery only and unsubscribes before running', async () => {
    const { bridge, socket } = setup();
    socket().open();
    const seenWhileRunning: unknown[] = [];
    const handler = vi.fn(() => seenWhileRunning.push(socket().sent.at(-1)));
    await bridge.once('a', handler);
    socket().deliver(event('a', 1, 'first'));
    socket().deliver(event('a', 2, 'second'));
    expect(handler).toHaveBeenCalledTimes(1);
    expect(handler).toHaveBeenCalledWith({ event: 'a', id: 1, payload: 'first' });
    expect(seenWhileRunning).toEqual([{ type: 'unsubscribe', event: 'a' }]);
  });

  it('a handler with a target hears only deliveries addressed to that window', async () => {
    const { bridge, socket } = setup();
    socket().open();
    const targeted = vi.fn();
    const untargeted = vi.fn();
    await bridge.listen('a', targeted, { target: 'main' });
    await bridge.listen('a', untargeted);
    socket().deliver(event('a', 1, 'to everyone'));
    socket().deliver(event('a', 2, 'to main', 'main'));
    socket().deliver(event('a', 3, 'to another', 'dictation-pill'));
    expect(targeted.mock.calls.map(([delivery]) => delivery.id)).toEqual([2]);
    expect(untargeted.mock.calls.map(([delivery]) => delivery.id)).toEqual([1, 2, 3]);
  });

  it('a failing handler does not keep the others from running', async () => {
    const { bridge, socket } = setup();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    socket().open();
    const after = vi.fn();
    await bridge.listen('a', () => {
      throw new Error('boom');
    });
    await bridge.listen('a', after);
    socket().deliver(event('a', 1, null));
    expect(after).toHaveBeenCalledTimes(1);
  });

  it('ignores messages that are not deliveries', async () => {
    const { bridge, socket } = setup();
    socket().open();
    const handler = vi.fn();
    await bridge.listen('a', handler);
    socket().onmessage?.(new MessageEvent('message', { data: 'not json' }));
    socket().deliver({ type: 'ack', event: 'a' });
    socket().deliver({ type: 'event', event: 5 });
    expect(handler).not.toHaveBeenCalled();
  });
});

// Records when a promise settles, so a test can check it has not yet.
function track<T>(promise: Promise<T>) {
  const state: { settled: 'no' | 'resolved' | 'rejected'; reason?: unknown } = { settled: 'no' };
  promise.then(
    () => (state.settled = 'resolved'),
    (reason: unknown) => {
      state.settled = 'rejected';
      state.reason = reason;
    },
  );
  return state;
}

const flush = () => vi.advanceTimersByTimeAsync(0);

describe('EventBridge subscription answers', () => {
  it('listen and once resolve only when the server has answered the subscription', async () => {
    const { bridge, socket } = setup({ answers: false });
    const listening = track(bridge.listen('a', vi.fn()));
    const onceListening = track(bridge.once('b', vi.fn()));
    await flush();
    expect([listening.settled, onceListening.settled]).toEqual(['no', 'no']);

    socket().open();
    await flush();
    expect(socket().sent).toEqual([
      { type: 'subscribe', event: 'a' },
      { type: 'subscribe', event: 'b' },
    ]);
    expect(listening.settled).toBe('no');

    socket().answer('a');
    await flush();
    expect([listening.settled, onceListening.settled]).toEqual(['resolved', 'no']);
    socket().answer('b');
    await flush();
    expect(onceListening.settled).toBe('resolved');
    // Already taken: a further handler of the name waits for nothing.
    await bridge.listen('a', vi.fn());
  });

  it('an answer to an earlier subscribe of a name does not resolve a later one', async () => {
    const { bridge, socket } = setup({ answers: false });
    socket().open();
    const first = bridge.listen('a', vi.fn());
    socket().answer('a');
    (await first)();
    // A delivery of the old subscription, still on its way, fires a new `once` before the
    // server has answered its subscribe; `once` ends its subscription at once.
    const handler = vi.fn();
    const onceListening = track(bridge.once('a', handler));
    socket().deliver(event('a', 1, 'late'));
    await flush();
    expect(handler).toHaveBeenCalledTimes(1);
    expect(onceListening.settled).toBe('resolved');

    const again = track(bridge.listen('a', vi.fn()));
    expect(socket().sent).toEqual([
      { type: 'subscribe', event: 'a' },
      { type: 'unsubscribe', event: 'a' },
      { type: 'subscribe', event: 'a' },
      { type: 'unsubscribe', event: 'a' },
      { type: 'subscribe', event: 'a' },
    ]);
    socket().answer('a');
    await flush();
    expect(again.settled).toBe('no');
    socket().answer('a');
    await flush();
    expect(again.settled).toBe('resolved');
  });

  it('a listen waiting when the socket drops resolves with the next socket’s answer', async () => {
    const { bridge, socket } = setup({ answers: false });
    socket(0).open();
    const listening = track(bridge.listen('a', vi.fn()));
    socket(0).drop();
    socket(0).answer('a');
    await vi.advanceTimersByTimeAsync(100);
    expect(listening.settled).toBe('no');

    socket(1).open();
    expect(socket(1).sent).toEqual([{ type: 'subscribe', event: 'a' }]);
    socket(1).answer('a');
    await flush();
    expect(listening.settled).toBe('resolved');
  });

  it('a refused subscription rejects with the server’s text and is not asked for again', async () => {
    const { bridge, sockets, socket } = setup({ answers: false });
    socket(0).open();
    const handler = vi.fn();
    const listening = track(bridge.listen('a', handler));
    socket(0).answer('a', 'Command plugin:event|listen not allowed by ACL');
    await flush();
    expect(listening).toEqual({
      settled: 'rejected',
      reason: 'Command plugin:event|listen not allowed by ACL',
    });
    socket(0).deliver(event('a', 1, null));
    expect(handler).not.toHaveBeenCalled();

    socket(0).drop();
    await vi.advanceTimersByTimeAsync(100);
    expect(sockets).toHaveLength(2);
    socket(1).open();
    expect(socket(1).sent).toEqual([]);
  });

  it('stop resolves a listen still waiting for its answer', async () => {
    const { bridge, socket } = setup({ answers: false });
    socket().open();
    const listening = track(bridge.listen('a', vi.fn()));
    bridge.stop();
    await flush();
    expect(listening.settled).toBe('resolved');
  });
});

describe('EventBridge sending', () => {
  it('queues emits until the socket opens, then sends them in order after subscribing', async () => {
    const { bridge, socket } = setup();
    await bridge.emit('meeting-title-updated', { meeting_id: 'm1', title: 'Q3' });
    const listening = bridge.listen('a', vi.fn());
    await bridge.emitTo('dictation-pill', 'dictation-navigate', { target: 'settings' });
    await bridge.emit('dictation-settings-changed');
    expect(socket().sent).toEqual([]);

    socket().open();
    expect(socket().sent).toEqual([
      { type: 'subscribe', event: 'a' },
      { type: 'emit', event: 'meeting-title-updated', payload: { meeting_id: 'm1', title: 'Q3' } },
      {
        type: 'emitTo',
        target: 'dictation-pill',
        event: 'dictation-navigate',
        payload: { target: 'settings' },
      },
      { type: 'emit', event: 'dictation-settings-changed', payload: null },
    ]);
    await listening;
  });
});

describe('EventBridge connection', () => {
  it('reconnects with growing waits and subscribes again to every name', async () => {
    const { bridge, sockets, socket } = setup();
    const listening = [bridge.listen('a', vi.fn()), bridge.listen('b', vi.fn())];
    socket().open();
    const [, stop] = await Promise.all(listening);
    stop?.();
    socket(0).drop();

    await vi.advanceTimersByTimeAsync(99);
    expect(sockets).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(sockets).toHaveLength(2);
    socket(1).drop();
    await vi.advanceTimersByTimeAsync(199);
    expect(sockets).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(sockets).toHaveLength(3);

    const listeningC = bridge.listen('c', vi.fn());
    socket(2).open();
    await listeningC;
    expect(socket(2).sent).toEqual([
      { type: 'subscribe', event: 'a' },
      { type: 'subscribe', event: 'c' },
    ]);

    // A successful open resets the waits.
    socket(2).drop();
    await vi.advanceTimersByTimeAsync(100);
    expect(sockets).toHaveLength(4);
  });

  it('reports the status to listeners, "connected" only once subscriptions are sent', async () => {
    const { bridge, socket } = setup();
    const seen: Array<[string, number]> = [];
    bridge.onStatusChange((status) => seen.push([status, socket().sent.length]));
    void bridge.listen('a', vi.fn());
    expect(bridge.status()).toBe('disconnected');
    socket().open();
    expect(bridge.status()).toBe('connected');
    socket().drop();
    expect(seen).toEqual([
      ['connected', 1],
      ['disconnected', 1],
    ]);
  });

  it('ignores a replaced socket', async () => {
    const { bridge, socket } = setup();
    const handler = vi.fn();
    void bridge.listen('a', handler);
    const old = socket();
    old.drop();
    await vi.advanceTimersByTimeAsync(100);
    old.deliver(event('a', 1, null));
    old.open();
    expect(handler).not.toHaveBeenCalled();
    expect(bridge.status()).toBe('disconnected');
  });

  it('stop closes the socket and ends reconnection', async () => {
    const { bridge, sockets, socket } = setup();
    const listening = bridge.listen('a', vi.fn());
    socket().open();
    await listening;
    bridge.stop();
    expect(socket().closed).toBe(true);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(sockets).toHaveLength(1);
  });

  it('connects on first use to the window-bound address', async () => {
    const { bridge, sockets, socket } = setup({ connect: false });
    expect(sockets).toHaveLength(0);
    await bridge.emit('x');
    expect(socket().url).toBe('ws://127.0.0.1:1/events?window=main');
  });
});
