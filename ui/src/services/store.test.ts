import { describe, expect, it, vi } from 'vitest';
import type { BridgeEvent, EventHandler } from './events';
import { load, type Store } from './store';

function setup(answers: Record<string, unknown> = {}) {
  const invoke = vi.fn((command: string, _args?: Record<string, unknown>) =>
    Promise.resolve(command in answers ? answers[command] : null),
  );
  const handlers: EventHandler[] = [];
  const listen = vi.fn((_event: string, handler: EventHandler) => {
    handlers.push(handler);
    return Promise.resolve(() => {});
  });
  const emit = (payload: unknown) => {
    const event: BridgeEvent = { event: 'store://change', id: 1, payload };
    for (const handler of handlers) handler(event);
  };
  return { invoke, listen, emit };
}

describe('store bridge', () => {
  it('names the file in every call', async () => {
    const { invoke, listen } = setup({
      'plugin:store|get': { id: 'u1' },
      'plugin:store|delete': true,
      'plugin:store|has': false,
      'plugin:store|keys': ['a', 'b'],
      'plugin:store|entries': [['a', 1]],
    });
    const store = await load('auth.json', { invoke, listen });

    const calls: Array<[(s: Store) => Promise<unknown>, string, object, unknown]> = [
      [(s) => s.get('user'), 'get', { key: 'user' }, { id: 'u1' }],
      [(s) => s.set('expiresAt', 5), 'set', { key: 'expiresAt', value: 5 }, undefined],
      [(s) => s.delete('user'), 'delete', { key: 'user' }, true],
      [(s) => s.has('user'), 'has', { key: 'user' }, false],
      [(s) => s.keys(), 'keys', {}, ['a', 'b']],
      [(s) => s.entries(), 'entries', {}, [['a', 1]]],
      [(s) => s.save(), 'save', {}, undefined],
    ];
    for (const [call, operation, args, answer] of calls) {
      invoke.mockClear();
      await expect(call(store)).resolves.toEqual(answer);
      expect(invoke).toHaveBeenCalledWith(`plugin:store|${operation}`, {
        path: 'auth.json',
        ...args,
      });
    }
  });

  it('loads the file first and passes its rejection on', async () => {
    const { listen } = setup();
    const invoke = vi.fn(() => Promise.reject('store load: permission denied'));
    await expect(load('settings.json', { invoke, listen })).rejects.toBe(
      'store load: permission denied',
    );
    expect(invoke).toHaveBeenCalledWith('plugin:store|load', { path: 'settings.json' });
  });

  it('refuses answers of the wrong shape', async () => {
    const { invoke, listen } = setup({ 'plugin:store|has': 'yes', 'plugin:store|keys': [1] });
    const store = await load('auth.json', { invoke, listen });
    await expect(store.has('x')).rejects.toBe('store has: expected a boolean');
    await expect(store.keys()).rejects.toBe('store keys: expected an array of strings');
  });

  it('reports changes of its own file only', async () => {
    const { invoke, listen, emit } = setup();
    const store = await load('auth.json', { invoke, listen });
    const changes = vi.fn();
    await store.onChange(changes);
    emit({ path: 'settings.json', key: 'a', value: 1, exists: true });
    emit({ path: 'auth.json', key: 'user', exists: false });
    emit('garbage');
    expect(changes.mock.calls).toEqual([
      [{ path: 'auth.json', key: 'user', value: null, exists: false }],
    ]);
  });
});
