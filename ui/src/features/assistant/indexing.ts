import type { RagService } from './hybridRagService';

type IndexSteps = Pick<RagService, 'chunkMeeting' | 'embedMeeting'>;
type ReindexSteps = Pick<RagService, 'checkIndexed' | 'reindex'>;

// The background indexing of a meeting whose summary completed: chunks, then embeddings.
// Nothing is shown to the user; a failure is only logged, and never rejects.
export async function autoIndexMeeting(service: IndexSteps, meetingId: string): Promise<void> {
  console.log('🤖 Auto-indexing meeting for Q&A:', meetingId);
  try {
    await service.chunkMeeting(meetingId);
    await service.embedMeeting(meetingId);
    console.log('✅ Auto-indexing complete for:', meetingId);
  } catch (error) {
    console.warn('⚠️ Auto-indexing failed for:', meetingId, error);
  }
}

// After a speaker rename: an indexed meeting is indexed again so its passages carry the new
// name. Fail-open: the rename stands, and `onFailure` tells the user the search may lag.
export async function reindexAfterRename(
  service: ReindexSteps,
  meetingId: string,
  onFailure: () => void,
): Promise<void> {
  try {
    const status = await service.checkIndexed(meetingId);
    if (status.isIndexed) await service.reindex(meetingId);
  } catch (error) {
    console.warn('[useSpeakerNames] Local reindex after rename failed (fail-open):', error);
    onFailure();
  }
}
