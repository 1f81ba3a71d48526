// The account tokens every cloud call reads: two entries in the page's local storage, shared
// by all windows, or an in-memory map where local storage cannot be used.
export interface TokenStore {
  getAccessToken(): string | null;
  getRefreshToken(): string | null;
  // Stores the access token, and the refresh token only when one is given.
  setTokens(accessToken: string, refreshToken?: string): void;
  clear(): void;
}

export type TokenStorage = Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;

export function memoryStorage(): TokenStorage {
  const items = new Map<string, string>();
  return {
    getItem: (key) => items.get(key) ?? null,
    setItem: (key, value) => {
      items.set(key, value);
    },
    removeItem: (key) => {
      items.delete(key);
    },
  };
}

// Local storage when it exists and accepts a write (it throws in some sandboxed pages).
export function pageStorage(): TokenStorage {
  try {
    const storage = globalThis.localStorage;
    const probe = '__murnavel_storage_probe__';
    storage.setItem(probe, probe);
    storage.removeItem(probe);
    return storage;
  } catch {
    return memoryStorage();
  }
}

export function tokenKeys(clientApiKey: string): { access: string; refresh: string } {
  return {
    access: `quorveth_${clientApiKey}_access_token`,
    refresh: `quorveth_${clientApiKey}_refresh_token`,
  };
}

export function createTokenStore(clientApiKey: string, storage: TokenStorage): TokenStore {
  const keys = tokenKeys(clientApiKey);
  const read = (key: string): string | null => {
    try {
      return storage.getItem(key);
    } catch {
      return null;
    }
  };
  return {
    getAccessToken: () => read(keys.access),
    getRefreshToken: () => read(keys.refresh),
    setTokens: (accessToken, refreshToken) => {
      try {
        storage.setItem(keys.access, accessToken);
        if (refreshToken) storage.setItem(keys.refresh, refreshToken);
      } catch {
        console.warn('[quorveth] Unable to store tokens');
      }
    },
    clear: () => {
      try {
        storage.removeItem(keys.access);
        storage.removeItem(keys.refresh);
      } catch {
        // nothing stored that could be read back either
      }
    },
  };
}
