import { describe, expect, it, vi } from 'vitest';
import type { SearchHit } from './records';
import { LatestSearch, matchCount } from './latestSearch';

const hit = (id: string): SearchHit => ({ id, title: id, matchContext: '', timestamp: '[00:00]' });

describe('sidebar search', () => {
  it('applies only the answer to the latest text', async () => {
    const pending = new Map<string, (hits: SearchHit[]) => void>();
    const applied: string[][] = [];
    const search = new LatestSearch(
      (query) => new Promise((resolve) => pending.set(query, resolve)),
      (hits) => applied.push(hits.map((h) => h.id)),
    );
    const first = search.run('b');
    const second = search.run('bu');
    pending.get('bu')?.([hit('meeting-new')]);
    await second;
    pending.get('b')?.([hit('meeting-stale')]);
    await first;
    expect(applied).toEqual([['meeting-new']]);

    await search.run('  ');
    expect(applied.at(-1)).toEqual([]);
  });

  it('a failed latest search clears the hits', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const applied: number[] = [];
    const search = new LatestSearch(
      () => Promise.reject(new Error('locked')),
      (hits) => applied.push(hits.length),
    );
    await search.run('x');
    expect(applied).toEqual([0]);
  });

  it('counts the badge', () => {
    const hits = [hit('meeting-1'), hit('meeting-1'), hit('meeting-2')];
    expect(matchCount('meeting-1', 'plan', hits)).toBe(2);
    expect(matchCount('meeting-1', ' ', hits)).toBeNull();
    expect(matchCount('intro-call', 'plan', [hit('intro-call')])).toBeNull();
    expect(matchCount('meeting-3', 'plan', hits)).toBeNull();
  });
});
