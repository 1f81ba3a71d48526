import { describe, expect, it } from 'vitest';
import type { RequestOptions } from '../../services/cloudClient';
import { DictationService, type HistoryItem } from './service';

type Call = [string, RequestOptions | undefined];

// A backend holding `count` history items, newest first, paged by limit and offset.
function historyBackend(count: number) {
  let items: HistoryItem[] = Array.from({ length: count }, (_, i) => ({
    id: `h${i}`,
    corrected_text: `text ${i}`,
    app_name: null,
    created_at: '2026-03-02T09:00:00Z',
    duration_ms: 1000,
  }));
  const calls: Call[] = [];
  const service = new DictationService(async (path, options) => {
    calls.push([path, options]);
    if (path === '/dictation/history') {
      const { limit, offset } = options!.params as { limit: number; offset: number };
      const page = items.slice(offset, offset + limit);
      const more = offset + limit < items.length;
      return { items: page, has_more: more, next_offset: more ? offset + limit : null };
    }
    const id = decodeURIComponent(path.slice('/dictation/history/'.length));
    items = items.filter((item) => item.id !== id);
    return undefined;
  });
  return { service, calls, remaining: () => items.length };
}

describe('DictationService', () => {
  it.each([
    [0, 0, 1],
    [30, 30, 2],
    [50, 50, 2],
    [120, 120, 4],
    [1200, 1000, 40],
  ])('clearing a history of %i deletes %i in %i reads and deletes', async (count, deleted) => {
    const { service, calls, remaining } = historyBackend(count);
    expect(await service.clearHistory()).toBe(deleted);
    expect(remaining()).toBe(count - deleted);
    const reads = calls.filter(([path]) => path === '/dictation/history');
    expect(reads.length).toBeLessThanOrEqual(20);
    for (const [, options] of reads) expect(options?.params).toEqual({ limit: 50, offset: 0 });
    expect(calls.filter(([, options]) => options?.method === 'DELETE')).toHaveLength(deleted);
  });

  it('sends the paths, bodies and queries of each operation and reads their answers', async () => {
    const calls: Call[] = [];
    const answers: Record<string, unknown> = {
      '/dictation/history': { items: [{ id: 'a' }], has_more: true, next_offset: 50 },
      '/dictation/dictionary': { entries: [{ id: 'd1', word: 'Acme' }, { id: 'd2' }] },
      '/dictation/snippets': { snippets: [] },
      '/dictation/app-profiles': { profiles: [{ id: 'p1', bundle_id: '*' }] },
    };
    const service = new DictationService(async (path, options) => {
      calls.push([path, options]);
      return options?.method === 'DELETE' ? undefined : answers[path];
    });

    expect(await service.getHistory()).toEqual({
      items: [{ id: 'a' }],
      has_more: true,
      next_offset: 50,
    });
    expect(await service.addDictionaryWord('  Acme ', '  ')).toEqual({ id: 'd1', word: 'Acme' });
    expect(await service.addSnippet('  sig ', ' Best, Ada ')).toBeNull();
    expect(await service.upsertAppProfile({ bundle_id: '*', formatting: 'casual' })).toEqual({
      id: 'p1',
      bundle_id: '*',
    });
    await service.deleteHistoryItem('a/b?c');
    await service.deleteDictionaryEntry('d 1');
    await service.deleteSnippet('s#1');

    expect(calls).toEqual([
      ['/dictation/history', { params: { limit: 50, offset: 0 } }],
      [
        '/dictation/dictionary',
        {
          method: 'POST',
          body: { entries: [{ word: 'Acme', replacement: null, source: 'manual' }] },
        },
      ],
      [
        '/dictation/snippets',
        { method: 'POST', body: { snippets: [{ trigger: 'sig', replacement: ' Best, Ada ' }] } },
      ],
      [
        '/dictation/app-profiles',
        { method: 'POST', body: { profiles: [{ bundle_id: '*', formatting: 'casual' }] } },
      ],
      ['/dictation/history/a%2Fb%3Fc', { method: 'DELETE' }],
      ['/dictation/dictionary/d%201', { method: 'DELETE' }],
      ['/dictation/snippets/s%231', { method: 'DELETE' }],
    ]);
  });

  it('reads a malformed page or list as empty', async () => {
    const service = new DictationService(async () => ({ items: 'nope', next_offset: '5' }));
    expect(await service.getHistory(10, 0)).toEqual({
      items: [],
      has_more: false,
      next_offset: null,
    });
    expect(await service.listDictionary()).toEqual([]);
    expect(await service.listAppProfiles()).toEqual([]);
  });
});
