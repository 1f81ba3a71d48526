import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  EngineInstaller,
  engineInstalled,
  PARAKEET_CHECKED_KEY,
  type InstallNotice,
} from './engineInstall';

function memoryStorage(entries: Record<string, string> = {}) {
  const map = new Map(Object.entries(entries));
  return {
    getItem: (key: string) => map.get(key) ?? null,
    setItem: (key: string, value: string) => void map.set(key, value),
  };
}

function installer(download: () => Promise<unknown>, storage = memoryStorage()) {
  const handlers = new Map<string, (payload: unknown) => void>();
  const calls: string[] = [];
  const notices: InstallNotice[] = [];
  const finished: boolean[] = [];
  const i = new EngineInstaller({
    invoke: async (command) => {
      calls.push(command);
      if (command === 'parakeet_download_model') return download();
      if (command === 'parakeet_check_available') return false;
      return null;
    },
    listen: (name, handler) => {
      handlers.set(name, handler);
      return () => handlers.delete(name);
    },
    storage,
    onProgress: () => {},
    onFinished: (installed) => finished.push(installed),
    notify: (notice) => notices.push(notice),
  });
  return { i, calls, notices, finished, handlers, storage };
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('engine install', () => {
  it('installs once at a time, ignores the cancel it caused and ends on completion', async () => {
    const { i, calls, notices, finished, handlers, storage } = installer(async () => null);
    const first = i.install();
    void i.install();
    await first;
    expect(calls.filter((c) => c === 'parakeet_download_model')).toHaveLength(1);
    expect(calls.slice(0, 2)).toEqual([
      'parakeet_cancel_download',
      'parakeet_delete_corrupted_model',
    ]);
    handlers.get('parakeet-model-download-error')?.({ error: 'Download cancelled' });
    expect(i.isRunning()).toBe(true);
    handlers.get('parakeet-model-download-complete')?.({});
    expect(finished).toEqual([true]);
    expect(storage.getItem(PARAKEET_CHECKED_KEY)).toBe('true');
    expect(notices.map((n) => n.title)).toEqual(['Ready to capture your thoughts! ✨']);
  });

  it('explains a failed download call and gives up after twenty minutes', async () => {
    const failed = installer(async () => {
      throw 'network unreachable';
    });
    await failed.i.install();
    expect(failed.notices[0]?.description).toBe(
      'Network error. Please check your internet connection and try again.',
    );

    const slow = installer(async () => null);
    await slow.i.install();
    await vi.advanceTimersByTimeAsync(1_200_000);
    expect(slow.finished).toEqual([false]);
    expect(slow.notices[0]?.title).toBe("Download took too long. Let's try again? ⏱️");
  });

  it('trusts the flag, else a downloaded model in the catalogue', async () => {
    expect(
      await engineInstalled(memoryStorage({ [PARAKEET_CHECKED_KEY]: 'true' }), async () => []),
    ).toBe(true);
    const storage = memoryStorage();
    expect(await engineInstalled(storage, async () => [{ status: 'Missing' }])).toBe(false);
    expect(await engineInstalled(storage, async () => [{ status: 'Available' }])).toBe(true);
    expect(storage.getItem(PARAKEET_CHECKED_KEY)).toBe('true');
  });
});
