import { describe, expect, it, vi } from 'vitest';
import { createPromptSyncHooks, runPromptSync } from './promptSync';
import type { CachedPrompts } from './promptSet';

function library(...attributes: Array<Record<string, unknown>>) {
  return { data: attributes.map((a, i) => ({ type: 'Prompt', id: String(i), attributes: a })) };
}

function harness(initial: unknown = undefined) {
  let stored = initial;
  const saved: string[] = [];
  const lines: string[] = [];
  const api = {
    readStoredSet: vi.fn(async () => stored),
    writeStoredSet: vi.fn(async (set: unknown) => {
      stored = set;
    }),
    saveCache: vi.fn(async (json: string) => {
      saved.push(json);
    }),
  };
  const log = {
    log: (line: string) => lines.push(line),
    error: (...parts: unknown[]) => lines.push(parts.map(String).join(' ')),
  };
  return { api, log, saved, lines, stored: () => stored as CachedPrompts | undefined };
}

const now = () => new Date('2026-06-01T10:00:00.000Z');
const entry = {
  name: 'murnavel_rag_system',
  persona: 'Be kind.',
  version: 5,
  updated_at: '2026-05-01T00:00:00Z',
};

describe('runPromptSync', () => {
  it('stores a new set, then hands it to the native cache', async () => {
    const h = harness();
    const changed = await runPromptSync({
      listPrompts: async () =>
        library(entry, {
          name: 'murnavel_chunk_system',
          enabled: true,
          updated_at: '2026-01-01T00:00:00Z',
        }),
      api: h.api,
      now,
      log: h.log,
    });
    expect(changed).toBe(true);
    expect(h.stored()).toEqual({
      cacheVersion: 2,
      latestVersion: '5',
      fetchedAt: '2026-06-01T10:00:00.000Z',
      latestUpdatedAt: '2026-05-01T00:00:00.000Z',
      prompts: { rag_system: { en: 'Be kind.' }, chunk_system: { en: '' } },
    });
    expect(h.saved).toEqual([JSON.stringify(h.stored())]);
    expect(h.lines.at(-1)).toBe('[PromptSync] Saved 2 prompts to cache (v5)');
  });

  it('a second run with nothing newer changes nothing', async () => {
    const h = harness();
    const deps = { listPrompts: async () => library(entry), api: h.api, now, log: h.log };
    await runPromptSync(deps);
    expect(await runPromptSync(deps)).toBe(false);
    expect(h.api.writeStoredSet).toHaveBeenCalledTimes(1);
    expect(h.saved).toHaveLength(1);
    expect(h.lines.at(-1)).toBe('[PromptSync] Local prompts are up to date');
  });

  it.each([
    {
      name: 'empty library',
      doc: library(),
      line: '[PromptSync] No prompts found in Velmora, using built-in defaults',
    },
    {
      name: 'all disabled',
      doc: library({ ...entry, enabled: false }),
      line: '[PromptSync] No active prompts found, using built-in defaults',
    },
  ])('$name leaves the stored set and the native cache alone', async ({ doc, line }) => {
    const h = harness();
    expect(await runPromptSync({ listPrompts: async () => doc, api: h.api, now, log: h.log })).toBe(
      false,
    );
    expect(h.api.readStoredSet).not.toHaveBeenCalled();
    expect(h.api.writeStoredSet).not.toHaveBeenCalled();
    expect(h.saved).toEqual([]);
    expect(h.lines.at(-1)).toBe(line);
  });

  it('a failed hand-over is logged and the stored file still counts', async () => {
    const h = harness();
    h.api.saveCache.mockRejectedValueOnce('Unsupported prompts cache version: got 3, expected 2');
    expect(
      await runPromptSync({ listPrompts: async () => library(entry), api: h.api, now, log: h.log }),
    ).toBe(true);
    expect(h.stored()?.latestVersion).toBe('5');
    expect(h.lines).toContain(
      '[PromptSync] Failed to hand the prompt update to the native cache: Unsupported prompts cache version: got 3, expected 2',
    );
  });

  it('a failed download answers false', async () => {
    const h = harness();
    const result = await runPromptSync({
      listPrompts: async () => {
        throw new Error('offline');
      },
      api: h.api,
      now,
      log: h.log,
    });
    expect(result).toBe(false);
    expect(h.lines.at(-1)).toBe('[PromptSync] Failed to sync prompts from Velmora: Error: offline');
  });
});

describe('createPromptSyncHooks', () => {
  it('starts a sync per hook and logs what escapes with the hook name', async () => {
    const errors: string[] = [];
    const sync = vi.fn(async () => {
      throw 'boom';
    });
    const hooks = createPromptSyncHooks(sync, { error: (m: string) => errors.push(m) });
    hooks.onRestore();
    hooks.onRefresh();
    hooks.onSignIn();
    await vi.waitFor(() => expect(errors).toHaveLength(3));
    expect(errors).toEqual([
      '[AuthContext] Velmora prompt sync failed on restore:',
      '[AuthContext] Velmora prompt sync failed on refresh:',
      '[AuthContext] Velmora prompt sync failed:',
    ]);
  });
});
