import { cloud } from '../../services/cloud';
import type { RequestOptions } from '../../services/cloudClient';

export interface HistoryItem {
  id: string;
  corrected_text: string;
  app_name: string | null;
  created_at: string;
  duration_ms: number | null;
}

export interface HistoryPage {
  items: HistoryItem[];
  has_more: boolean;
  next_offset: number | null;
}

export interface DictionaryEntry {
  id: string;
  word: string;
  replacement: string | null;
  source: 'manual' | 'learned';
  created_at: string;
  deleted_at: string | null;
}

export interface Snippet {
  id: string;
  trigger: string;
  replacement: string;
  deleted_at: string | null;
}

export interface AppProfile {
  id: string;
  bundle_id: string;
  app_name: string | null;
  tone_instructions: string | null;
  formatting: string | null;
  updated_at: string;
}

export type Request = (path: string, options?: RequestOptions) => Promise<unknown>;

export const HISTORY_PAGE_SIZE = 50;
// A clear reads the first page and deletes it, at most this many times.
export const CLEAR_PASSES = 20;

const enc = encodeURIComponent;
const list = <T>(answer: unknown): T[] => (Array.isArray(answer) ? (answer as T[]) : []);
const first = <T>(answer: unknown, key: string): T | null => {
  const items = (answer as Record<string, unknown> | null | undefined)?.[key];
  return Array.isArray(items) && items.length > 0 ? (items[0] as T) : null;
};

// The dictation page's records on the backend's "/dictation/" paths.
export class DictationService {
  constructor(private readonly request: Request) {}

  async getHistory(limit = HISTORY_PAGE_SIZE, offset = 0): Promise<HistoryPage> {
    const page = (await this.request('/dictation/history', {
      params: { limit, offset },
    })) as Partial<HistoryPage> | undefined;
    return {
      items: list<HistoryItem>(page?.items),
      has_more: page?.has_more === true,
      next_offset: typeof page?.next_offset === 'number' ? page.next_offset : null,
    };
  }

  async deleteHistoryItem(id: string): Promise<void> {
    await this.request(`/dictation/history/${enc(id)}`, { method: 'DELETE' });
  }

  // Deletes the first page again and again; answers how many items went.
  async clearHistory(): Promise<number> {
    let deleted = 0;
    for (let pass = 0; pass < CLEAR_PASSES; pass++) {
      const page = await this.getHistory(HISTORY_PAGE_SIZE, 0);
      if (page.items.length === 0) break;
      for (const item of page.items) {
        await this.deleteHistoryItem(item.id);
        deleted += 1;
      }
      if (!page.has_more) break;
    }
    return deleted;
  }

  async listDictionary(): Promise<DictionaryEntry[]> {
    return list<DictionaryEntry>(await this.request('/dictation/dictionary'));
  }

  async addDictionaryWord(
    word: string,
    replacement?: string | null,
  ): Promise<DictionaryEntry | null> {
    const answer = await this.request('/dictation/dictionary', {
      method: 'POST',
      body: {
        entries: [
          { word: word.trim(), replacement: replacement?.trim() || null, source: 'manual' },
        ],
      },
    });
    return first<DictionaryEntry>(answer, 'entries');
  }

  async deleteDictionaryEntry(id: string): Promise<void> {
    await this.request(`/dictation/dictionary/${enc(id)}`, { method: 'DELETE' });
  }

  async listSnippets(): Promise<Snippet[]> {
    return list<Snippet>(await this.request('/dictation/snippets'));
  }

  async addSnippet(trigger: string, replacement: string): Promise<Snippet | null> {
    const answer = await this.request('/dictation/snippets', {
      method: 'POST',
      body: { snippets: [{ trigger: trigger.trim(), replacement }] },
    });
    return first<Snippet>(answer, 'snippets');
  }

  async deleteSnippet(id: string): Promise<void> {
    await this.request(`/dictation/snippets/${enc(id)}`, { method: 'DELETE' });
  }

  async listAppProfiles(): Promise<AppProfile[]> {
    return list<AppProfile>(await this.request('/dictation/app-profiles'));
  }

  async upsertAppProfile(profile: Partial<AppProfile>): Promise<AppProfile | null> {
    const answer = await this.request('/dictation/app-profiles', {
      method: 'POST',
      body: { profiles: [profile] },
    });
    return first<AppProfile>(answer, 'profiles');
  }
}

let shared: DictationService | null = null;

// The page's service, on the shared backend client.
export function dictationService(): DictationService {
  shared ??= new DictationService((path, options) => cloud().cloudClient.request(path, options));
  return shared;
}
