// The prompt library entries of the prompt service and the override set built from them.

export const PROMPT_KEYS = [
  'chunk_system',
  'chunk_user_template',
  'combine_system',
  'combine_user_template',
  'final_system_template',
  'format_auto',
  'format_prose',
  'format_list',
  'format_table',
  'format_string',
  'rag_system',
  'action_items_system',
  'action_items_scan_system',
  'briefing_game_plan_system',
  'briefing_themes_system',
  'briefing_legacy_system',
  'ask_murna_notes_rewrite',
  'ask_murna_notes_edit',
  'ask_murna_task_completion',
  'translate_markdown',
  'translate_chat',
] as const;
export type PromptKey = (typeof PROMPT_KEYS)[number];

export const PROMPT_NAME_PREFIX = 'murnavel_';
export const CACHE_VERSION = 2;

export interface LibraryEntry {
  name: string;
  persona?: string;
  version?: number;
  updatedAt: Date;
  enabled?: boolean;
}

// The override set, as the native prompt cache reads it.
export interface CachedPrompts {
  cacheVersion: number;
  latestVersion: string;
  fetchedAt: string;
  latestUpdatedAt: string;
  prompts: Record<string, Record<string, string>>;
}

export interface ParsedName {
  key: PromptKey;
  language: string;
}

function isPromptKey(text: string): text is PromptKey {
  return (PROMPT_KEYS as readonly string[]).includes(text);
}

// "murnavel_<key>" is English; "murnavel_<key>__<language>" names the language (empty: English).
// Null for a name of another application or an unknown key.
export function parsePromptName(name: string): ParsedName | null {
  if (!name.startsWith(PROMPT_NAME_PREFIX)) return null;
  const rest = name.slice(PROMPT_NAME_PREFIX.length);
  const split = rest.indexOf('__');
  const key = split < 0 ? rest : rest.slice(0, split);
  const language = split < 0 ? 'en' : rest.slice(split + 2) || 'en';
  return isPromptKey(key) ? { key, language } : null;
}

function attributesOf(resource: unknown): Record<string, unknown> {
  if (typeof resource !== 'object' || resource === null) return {};
  const attributes = (resource as Record<string, unknown>)['attributes'];
  return typeof attributes === 'object' && attributes !== null
    ? (attributes as Record<string, unknown>)
    : {};
}

// The entries of a JSON:API collection of "Prompt" resources.
export function parsePromptLibrary(
  document: unknown,
  now: () => Date = () => new Date(),
): LibraryEntry[] {
  const data =
    typeof document === 'object' && document !== null
      ? (document as Record<string, unknown>)['data']
      : undefined;
  if (!Array.isArray(data)) return [];
  return data.map((resource: unknown) => {
    const attributes = attributesOf(resource);
    const updated =
      typeof attributes['updated_at'] === 'string' ? new Date(attributes['updated_at']) : null;
    const entry: LibraryEntry = {
      name: typeof attributes['name'] === 'string' ? attributes['name'] : '',
      updatedAt: updated && !Number.isNaN(updated.getTime()) ? updated : now(),
    };
    if (typeof attributes['persona'] === 'string') entry.persona = attributes['persona'];
    if (typeof attributes['version'] === 'number') entry.version = attributes['version'];
    if (typeof attributes['enabled'] === 'boolean') entry.enabled = attributes['enabled'];
    return entry;
  });
}

// A stored set the native side would accept. Its update time must also read as a time, or no
// later library could ever count as newer.
export function isUsableStoredSet(value: unknown): value is CachedPrompts {
  if (typeof value !== 'object' || value === null) return false;
  const set = value as Record<string, unknown>;
  if (set['cacheVersion'] !== CACHE_VERSION) return false;
  if (typeof set['latestVersion'] !== 'string' || typeof set['fetchedAt'] !== 'string')
    return false;
  if (typeof set['latestUpdatedAt'] !== 'string') return false;
  if (Number.isNaN(Date.parse(set['latestUpdatedAt']))) return false;
  const prompts = set['prompts'];
  if (typeof prompts !== 'object' || prompts === null || Array.isArray(prompts)) return false;
  return Object.values(prompts).every(
    (languages) => typeof languages === 'object' && languages !== null,
  );
}

// True without a usable stored set, else only when a known entry is strictly newer.
export function needsUpdate(entries: readonly LibraryEntry[], stored: unknown): boolean {
  if (!isUsableStoredSet(stored)) return true;
  let latest = 0;
  for (const entry of entries) {
    if (parsePromptName(entry.name)) latest = Math.max(latest, entry.updatedAt.getTime());
  }
  return latest > Date.parse(stored.latestUpdatedAt);
}

export function buildPromptSet(
  entries: readonly LibraryEntry[],
  now: Date,
  log: (message: string) => void,
): CachedPrompts {
  const prompts: Record<string, Record<string, string>> = {};
  let latest = 0;
  let latestVersion = '0.0';
  for (const entry of entries) {
    const parsed = parsePromptName(entry.name);
    if (!parsed) {
      log(`[PromptSync] Skipping unknown prompt: ${entry.name}`);
      continue;
    }
    const languages = (prompts[parsed.key] ??= {});
    languages[parsed.language] = entry.persona ?? '';
    const version = entry.version ?? 0;
    log(`[PromptSync] Cached prompt: ${parsed.key} [${parsed.language}] (v${version})`);
    if (entry.updatedAt.getTime() > latest) {
      latest = entry.updatedAt.getTime();
      latestVersion = String(version);
    }
  }
  return {
    cacheVersion: CACHE_VERSION,
    latestVersion,
    fetchedAt: now.toISOString(),
    latestUpdatedAt: new Date(latest).toISOString(),
    prompts,
  };
}
