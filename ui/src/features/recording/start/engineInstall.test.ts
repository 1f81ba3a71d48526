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

function installer(
  download: () => Promise<unknown>,
  storage = memoryStorage(),
  check: () => Promise<unknown> = async () => false,
) {
  const handlers = new Map<string, (payload: unknown) => void>();
  const calls: string[] = [];
  const notices: InstallNotice[] = [];
  const finished: boolean[] = [];
  const i = new EngineInstaller({
    invoke: async (command) => {
      calls.push(command);
      if (command === 'parakeet_download_model') return download();
      if (command === 'parakeet_check_available') return check();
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

  it('gives up at twenty minutes, not before, and not after an install that ended', async () => {
    const slow = installer(async () => null);
    await slow.i.install();
    await vi.advanceTimersByTimeAsync(1_199_999);
    expect(slow.i.isRunning()).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(slow.i.isRunning()).toBe(false);
    expect(slow.notices).toEqual([expect.objectContaining({ kind: 'error', durationMs: 8_000 })]);

    const done = installer(async () => null);
    await done.i.install();
    done.handlers.get('parakeet-model-download-complete')?.({});
    await vi.advanceTimersByTimeAsync(1_200_000);
    expect(done.notices.map((n) => n.kind)).toEqual(['success']);
    expect(done.finished).toEqual([true]);
  });

  it('checks availability two seconds after the download call while the install runs', async () => {
    const { i, calls, finished } = installer(
      async () => null,
      memoryStorage(),
      async () => true,
    );
    await i.install();
    await vi.advanceTimersByTimeAsync(1_999);
    expect(calls).not.toContain('parakeet_check_available');
    await vi.advanceTimersByTimeAsync(1);
    expect(calls.filter((c) => c === 'parakeet_check_available')).toHaveLength(1);
    expect(finished).toEqual([true]);

    // A rejected check is logged and changes nothing.
    const refused = installer(
      async () => null,
      memoryStorage(),
      async () => {
        throw 'Command parakeet_check_available not found';
      },
    );
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    await refused.i.install();
    await vi.advanceTimersByTimeAsync(2_000);
    expect(refused.i.isRunning()).toBe(true);
    expect(warn).toHaveBeenCalled();
  });

  it.each([
    [
      'an error event',
      (t: ReturnType<typeof installer>) =>
        t.handlers.get('parakeet-model-download-error')?.({ error: 'HTTP 404' }),
    ],
    ['the dialog going away', (t: ReturnType<typeof installer>) => t.i.dispose()],
  ])('no check runs after %s', async (_, stop) => {
    const t = installer(
      async () => null,
      memoryStorage(),
      async () => true,
    );
    await t.i.install();
    await vi.advanceTimersByTimeAsync(1_000);
    stop(t);
    await vi.advanceTimersByTimeAsync(1_200_000);
    expect(t.calls).not.toContain('parakeet_check_available');
    expect(t.finished).not.toContain(true);
  });

  it('a failed download call stops both timers', async () => {
    const t = installer(async () => {
      throw 'HTTP 500 from the model store';
    });
    await t.i.install();
    await vi.advanceTimersByTimeAsync(1_200_000);
    expect(t.calls).not.toContain('parakeet_check_available');
    expect(t.notices.map((n) => n.description)).toEqual([
      'Installation error: HTTP 500 from the model store',
    ]);
  });

  it("an earlier install's late answer leaves the next install running", async () => {
    let rejectFirst: (reason: unknown) => void = () => {};
    let downloads = 0;
    const t = installer(() => {
      downloads += 1;
      return downloads === 1
        ? new Promise((_, reject) => (rejectFirst = reject))
        : new Promise(() => {});
    });
    void t.i.install();
    await vi.advanceTimersByTimeAsync(1_200_000);
    expect(t.i.isRunning()).toBe(false);
    void t.i.install();
    await vi.advanceTimersByTimeAsync(0);
    rejectFirst('Download cancelled');
    await vi.advanceTimersByTimeAsync(5_000);
    expect(t.i.isRunning()).toBe(true);
    expect(t.notices).toHaveLength(1);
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
