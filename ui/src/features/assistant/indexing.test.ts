import { describe, expect, it, vi } from 'vitest';
import { autoIndexMeeting, reindexAfterRename } from './indexing';
import type { IndexStatus } from './types';

const status = (isIndexed: boolean): IndexStatus => ({
  isIndexed,
  hasChunks: isIndexed,
  hasEmbeddings: isIndexed,
  chunkCount: isIndexed ? 3 : 0,
});

describe('autoIndexMeeting', () => {
  it('chunks then embeds, and a failed step ends the run without rejecting', async () => {
    const calls: string[] = [];
    const service = {
      chunkMeeting: vi.fn(async (id: string) => void calls.push(`chunk ${id}`)),
      embedMeeting: vi.fn(async (id: string) => {
        calls.push(`embed ${id}`);
        return { meetingId: id, successCount: 3, failureCount: 0 };
      }),
    };
    await autoIndexMeeting(service, 'm1');
    expect(calls).toEqual(['chunk m1', 'embed m1']);

    vi.spyOn(console, 'warn').mockImplementation(() => {});
    service.chunkMeeting.mockRejectedValueOnce('Failed to chunk');
    await expect(autoIndexMeeting(service, 'm2')).resolves.toBeUndefined();
    expect(service.embedMeeting).toHaveBeenCalledTimes(1);
  });
});

describe('reindexAfterRename', () => {
  it.each([
    ['an indexed meeting is indexed again', status(true), null, 1, 0],
    ['a meeting never indexed is left alone', status(false), null, 0, 0],
    ['an unreadable status tells the user', 'status broke', null, 0, 1],
    ['a failed re-index tells the user', status(true), 'reindex broke', 1, 1],
  ] as const)('%s', async (_name, answer, reindexError, reindexes, notices) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const service = {
      checkIndexed: vi.fn(async () => {
        if (typeof answer === 'string') throw new Error(answer);
        return answer;
      }),
      reindex: vi.fn(async () => {
        if (reindexError) throw new Error(reindexError);
      }),
    };
    const onFailure = vi.fn();
    await reindexAfterRename(service, 'm1', onFailure);
    expect(service.checkIndexed).toHaveBeenCalledWith('m1');
    expect(service.reindex).toHaveBeenCalledTimes(reindexes);
    expect(onFailure).toHaveBeenCalledTimes(notices);
  });
});
