import { describe, expect, it, vi } from 'vitest';
import { createHybridRagService, type HybridRagDeps } from './hybridRagService';
import type { AskMurnaRequest } from './types';

function harness(options: { private?: boolean; cloud?: boolean } = {}) {
  const invoke = vi.fn(async (command: string) => {
    if (command === 'rag_check_meeting_indexed')
      return { isIndexed: true, hasChunks: true, hasEmbeddings: true, chunkCount: 2 };
    if (command === 'ask_murna')
      return {
        content: 'native',
        responseType: 'question',
        confidence: 'high',
        modifiedNotes: null,
        isFullRewrite: false,
        clarifyOptions: null,
        sourceChunks: [],
        matchedRules: ['question_pattern'],
      };
    return null;
  });
  const request = vi.fn(async (path: string): Promise<unknown> => {
    if (path.endsWith('/rag/status'))
      return { is_indexed: false, has_chunks: true, has_embeddings: false, chunk_count: 4 };
    if (path.endsWith('/ask'))
      return {
        content: 'cloud',
        response_type: 'notes_modification',
        confidence: 'medium',
        modified_notes: '# New',
        is_full_rewrite: true,
        clarify_options: null,
        source_chunks: [{ chunk_index: 3, text: 'passage', score: 0.5 }],
      };
    return undefined;
  });
  const deps: HybridRagDeps = {
    invoke,
    cloud: { request: request as HybridRagDeps['cloud']['request'] },
    isMeetingPrivate: () => options.private ?? false,
    isCloudAvailable: () => options.cloud ?? true,
  };
  return { service: createHybridRagService(deps), invoke, request };
}

const turn: AskMurnaRequest = {
  meetingId: 'm 1',
  message: 'What?',
  conversationHistory: [{ role: 'user', content: 'hi' }],
  currentNotesMarkdown: '# Old',
  forcedIntent: null,
  lastAssistantResponseType: 'task',
};

describe('HybridRagService routing', () => {
  it.each([
    ['a private meeting', { private: true, cloud: true }],
    ['a signed-out or offline user', { private: false, cloud: false }],
  ])('keeps %s on the native commands', async (_name, options) => {
    const h = harness(options);
    await expect(h.service.checkIndexed('m 1')).resolves.toEqual({
      isIndexed: true,
      hasChunks: true,
      hasEmbeddings: true,
      chunkCount: 2,
    });
    const answer = await h.service.askMurna(turn);
    expect(answer.content).toBe('native');
    expect(answer).not.toHaveProperty('modifiedNotes');
    expect(answer).not.toHaveProperty('clarifyOptions');
    await h.service.reindex('m 1');
    expect(h.invoke.mock.calls.map((c) => c[0])).toEqual([
      'rag_check_meeting_indexed',
      'ask_murna',
      'rag_reindex_meeting',
    ]);
    expect(h.invoke).toHaveBeenCalledWith('ask_murna', { request: turn });
    expect(h.request).not.toHaveBeenCalled();
  });

  it('sends a known shared meeting to the backend in snake case', async () => {
    const h = harness();
    await expect(h.service.checkIndexed('m 1')).resolves.toEqual({
      isIndexed: false,
      hasChunks: true,
      hasEmbeddings: false,
      chunkCount: 4,
    });
    const answer = await h.service.askMurna(turn);
    expect(h.request).toHaveBeenLastCalledWith('/meetings/m%201/ask', {
      method: 'POST',
      body: {
        message: 'What?',
        conversation_history: [{ role: 'user', content: 'hi' }],
        current_notes_markdown: '# Old',
        forced_intent: null,
        last_assistant_response_type: 'task',
      },
    });
    expect(answer).toEqual({
      content: 'cloud',
      responseType: 'notes_modification',
      confidence: 'medium',
      modifiedNotes: '# New',
      isFullRewrite: true,
      sourceChunks: [
        {
          chunkId: '',
          chunkIndex: 3,
          textContent: 'passage',
          similarityScore: 0.5,
          metadata: null,
        },
      ],
      matchedRules: [],
    });
    expect(h.invoke).not.toHaveBeenCalled();
  });

  it('does not retry a failed route on the other', async () => {
    const h = harness({ private: true });
    h.invoke.mockRejectedValueOnce('Failed to chunk meeting: no rows');
    await expect(h.service.chunkMeeting('m')).rejects.toBe('Failed to chunk meeting: no rows');
    expect(h.request).not.toHaveBeenCalled();
  });
});
