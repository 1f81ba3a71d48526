import type { Invoke } from '../../services/ipc';
import { fromNative } from './hybridRagService';
import type { RagService } from './hybridRagService';
import type { EmbedResult, IndexStatus, PlainAnswer } from './types';

// The native commands.
export function createLocalRagService(invoke: Invoke): RagService {
  return {
    async ask(meetingId, question) {
      return (await invoke('rag_ask_question', { meetingId, question })) as PlainAnswer;
    },
    async askMurna(request) {
      return fromNative(await invoke('ask_murna', { request }));
    },
    async chunkMeeting(meetingId) {
      await invoke('rag_chunk_meeting', { meetingId });
    },
    async embedMeeting(meetingId) {
      return (await invoke('rag_embed_meeting', { meetingId })) as EmbedResult;
    },
    async checkIndexed(meetingId) {
      return (await invoke('rag_check_meeting_indexed', { meetingId })) as IndexStatus;
    },
    async reindex(meetingId) {
      await invoke('rag_reindex_meeting', { meetingId });
    },
  };
}
