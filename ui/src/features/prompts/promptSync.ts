import { registerAuthHooks } from '../../session/auth/hooks';
import { cloud } from '../../services/cloud';
import { createPromptsApi, type PromptsApi } from './api';
import { buildPromptSet, needsUpdate, parsePromptLibrary } from './promptSet';

export interface PromptSyncDeps {
  // The prompt service's library: a JSON:API collection of "Prompt" resources.
  listPrompts: () => Promise<unknown>;
  api: Pick<PromptsApi, 'readStoredSet' | 'writeStoredSet' | 'saveCache'>;
  now?: () => Date;
  log?: Pick<Console, 'log' | 'error'>;
}

// Downloads the prompt library and, when it holds something newer, stores the override set in
// prompts-cache.json and hands it to the native cache. Answers whether a new set was stored;
// never rejects.
export async function runPromptSync({
  listPrompts,
  api,
  now = () => new Date(),
  log = console,
}: PromptSyncDeps): Promise<boolean> {
  try {
    log.log('[PromptSync] Starting prompt sync from Velmora...');
    const entries = parsePromptLibrary(await listPrompts(), now);
    log.log(`[PromptSync] Fetched ${entries.length} prompts from Velmora`);
    if (entries.length === 0) {
      log.log('[PromptSync] No prompts found in Velmora, using built-in defaults');
      return false;
    }
    const active = entries.filter((entry) => entry.enabled !== false);
    if (active.length === 0) {
      log.log('[PromptSync] No active prompts found, using built-in defaults');
      return false;
    }
    let stored: unknown = null;
    try {
      stored = await api.readStoredSet();
    } catch (error) {
      log.error('[PromptSync] Failed to read cached prompts:', error);
    }
    if (!needsUpdate(active, stored)) {
      log.log('[PromptSync] Local prompts are up to date');
      return false;
    }
    const set = buildPromptSet(active, now(), (line) => log.log(line));
    await api.writeStoredSet(set);
    try {
      await api.saveCache(JSON.stringify(set));
    } catch (error) {
      // The native side reads the saved file at its next lookup while its cache is empty.
      log.error('[PromptSync] Failed to hand the prompt update to the native cache:', error);
    }
    log.log(
      `[PromptSync] Saved ${Object.keys(set.prompts).length} prompts to cache (v${set.latestVersion})`,
    );
    return true;
  } catch (error) {
    log.error('[PromptSync] Failed to sync prompts from Velmora:', error);
    return false;
  }
}

// What the sign-in context calls: each starts a sync in the background.
export interface PromptSyncHooks {
  onRestore: () => void;
  onRefresh: () => void;
  onSignIn: () => void;
}

export function createPromptSyncHooks(
  sync: () => Promise<boolean>,
  log: Pick<Console, 'error'> = console,
): PromptSyncHooks {
  const start = (failure: string) => () => {
    sync().catch((error: unknown) => log.error(failure, error));
  };
  return {
    onRestore: start('[AuthContext] Velmora prompt sync failed on restore:'),
    onRefresh: start('[AuthContext] Velmora prompt sync failed on refresh:'),
    onSignIn: start('[AuthContext] Velmora prompt sync failed:'),
  };
}

// The prompt service's library query: this application's prompts, active ones, first page.
export const LIBRARY_QUERY = { search: 'murnavel_', records: 250, status: 'active' } as const;

// Hands the sign-in state its prompt-sync entry: a sync after a restore, a refresh and a
// sign-in, against the page's prompt service client.
export function registerPromptSync(register = registerAuthHooks): void {
  const api = createPromptsApi();
  register({
    syncPrompts: async () => {
      await runPromptSync({
        listPrompts: () => cloud().prompts.prompts.list(LIBRARY_QUERY),
        api,
      });
    },
  });
}
