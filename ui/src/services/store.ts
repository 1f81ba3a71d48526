import { listen as listenEvent, type EventHandler, type UnlistenFn } from './events';
import { invoke as invokeNative, type Invoke } from './ipc';

// One change of a key, as the native side reports it after set and delete.
export interface StoreChange {
  path: string;
  key: string;
  value: unknown;
  exists: boolean;
}

// A key-value store file in the application's data folder (JSON object), opened by name.
// Writes stay in the native side's copy until `save`.
export interface Store {
  readonly path: string;
  get(key: string): Promise<unknown>;
  set(key: string, value: unknown): Promise<void>;
  delete(key: string): Promise<boolean>;
  has(key: string): Promise<boolean>;
  keys(): Promise<string[]>;
  entries(): Promise<Array<[string, unknown]>>;
  clear(): Promise<void>;
  reload(): Promise<void>;
  save(): Promise<void>;
  // Calls `handler` for changes of this file's keys, from any window.
  onChange(handler: (change: StoreChange) => void): Promise<UnlistenFn>;
}

export interface StoreDeps {
  invoke: Invoke;
  listen: (event: string, handler: EventHandler) => Promise<UnlistenFn>;
}

const defaultDeps: StoreDeps = { invoke: invokeNative, listen: listenEvent };

function expectBoolean(step: string, value: unknown): boolean {
  if (typeof value !== 'boolean') throw `${step}: expected a boolean`;
  return value;
}

function expectKeys(value: unknown): string[] {
  if (!Array.isArray(value) || !value.every((key) => typeof key === 'string')) {
    throw 'store keys: expected an array of strings';
  }
  return value;
}

function expectEntries(value: unknown): Array<[string, unknown]> {
  if (!Array.isArray(value)) throw 'store entries: expected an array';
  return value.map((entry: unknown) => {
    if (!Array.isArray(entry) || entry.length !== 2 || typeof entry[0] !== 'string') {
      throw 'store entries: expected [key, value] pairs';
    }
    return [entry[0], entry[1] as unknown];
  });
}

function parseChange(payload: unknown): StoreChange | null {
  if (typeof payload !== 'object' || payload === null) return null;
  const record = payload as Record<string, unknown>;
  const { path, key, value, exists } = record;
  if (typeof path !== 'string' || typeof key !== 'string') return null;
  return { path, key, value: value ?? null, exists: exists === true };
}

// Opens (or creates) the store file `name`. Rejects with the native rejection text.
export async function load(name: string, deps: StoreDeps = defaultDeps): Promise<Store> {
  const call = (operation: string, args: Record<string, unknown> = {}) =>
    deps.invoke(`plugin:store|${operation}`, { path: name, ...args });

  await call('load');
  return {
    path: name,
    get: async (key) => (await call('get', { key })) ?? null,
    set: async (key, value) => {
      await call('set', { key, value });
    },
    delete: async (key) => expectBoolean('store delete', await call('delete', { key })),
    has: async (key) => expectBoolean('store has', await call('has', { key })),
    keys: async () => expectKeys(await call('keys')),
    entries: async () => expectEntries(await call('entries')),
    clear: async () => {
      await call('clear');
    },
    reload: async () => {
      await call('reload');
    },
    save: async () => {
      await call('save');
    },
    onChange: (handler) =>
      deps.listen('store://change', (event) => {
        const change = parseChange(event.payload);
        if (change && change.path === name) handler(change);
      }),
  };
}
