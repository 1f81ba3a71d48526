import type { Invoke } from '../../services/ipc';
import { createLocalRagService } from './api';
import type {
  AskMurnaRequest,
  AskMurnaResponse,
  ClarifyOption,
  EmbedResult,
  IndexStatus,
  PlainAnswer,
  SourceChunk,
} from './types';

// The backend's REST client as the assistant uses it (paths below the API root).
export interface BackendRequest {
  request<T = unknown>(
    path: string,
    options?: { method?: string; body?: unknown },
  ): Promise<T | undefined>;
}

export interface HybridRagDeps {
  invoke: Invoke;
  cloud: BackendRequest;
  // Fail-closed: a meeting the interface has not read counts as private.
  isMeetingPrivate: (meetingId: string) => boolean;
  // Signed in and online.
  isCloudAvailable: () => boolean;
}

export interface RagService {
  ask(meetingId: string, question: string): Promise<PlainAnswer>;
  askMurna(request: AskMurnaRequest): Promise<AskMurnaResponse>;
  chunkMeeting(meetingId: string): Promise<void>;
  embedMeeting(meetingId: string): Promise<EmbedResult>;
  checkIndexed(meetingId: string): Promise<IndexStatus>;
  reindex(meetingId: string): Promise<void>;
}

type Wire = Record<string, unknown>;

const text = (value: unknown, fallback = ''): string =>
  typeof value === 'string' ? value : fallback;
const num = (value: unknown, fallback = 0): number =>
  typeof value === 'number' && Number.isFinite(value) ? value : fallback;

export function sourceFromWire(wire: Wire): SourceChunk {
  return {
    chunkId: text(wire.chunk_id),
    chunkIndex: num(wire.chunk_index),
    textContent: text(wire.text_content, text(wire.text)),
    similarityScore: num(wire.similarity_score, num(wire.score)),
    metadata: typeof wire.metadata === 'string' ? wire.metadata : null,
  };
}

const sources = (value: unknown): SourceChunk[] =>
  Array.isArray(value) ? value.map((s) => sourceFromWire((s ?? {}) as Wire)) : [];

export function responseFromWire(wire: Wire): AskMurnaResponse {
  const response: AskMurnaResponse = {
    content: text(wire.content),
    responseType: text(wire.response_type),
    confidence: text(wire.confidence),
    isFullRewrite: wire.is_full_rewrite === true,
    sourceChunks: sources(wire.source_chunks),
    matchedRules: Array.isArray(wire.matched_rules) ? wire.matched_rules.map(String) : [],
  };
  if (typeof wire.modified_notes === 'string') response.modifiedNotes = wire.modified_notes;
  if (Array.isArray(wire.clarify_options))
    response.clarifyOptions = (wire.clarify_options as Wire[]).map((o): ClarifyOption => ({
      label: text(o.label),
      intent: text(o.intent),
    }));
  return response;
}

export function fromNative(value: unknown): AskMurnaResponse {
  const r = value as AskMurnaResponse & {
    modifiedNotes?: string | null;
    clarifyOptions?: ClarifyOption[] | null;
  };
  const response: AskMurnaResponse = { ...r, sourceChunks: r.sourceChunks ?? [] };
  if (r.modifiedNotes == null) delete response.modifiedNotes;
  if (r.clarifyOptions == null) delete response.clarifyOptions;
  return response;
}

const path = (meetingId: string, rest: string) =>
  `/meetings/${encodeURIComponent(meetingId)}${rest}`;

// The backend's REST API.
export function createCloudRagService(cloud: BackendRequest): RagService {
  return {
    async ask(meetingId, question) {
      const wire = ((await cloud.request(path(meetingId, '/rag/ask'), {
        method: 'POST',
        body: { question },
      })) ?? {}) as Wire;
      return { text: text(wire.text), sourceChunks: sources(wire.source_chunks) };
    },
    async askMurna(request) {
      const wire = await cloud.request(path(request.meetingId, '/ask'), {
        method: 'POST',
        body: {
          message: request.message,
          conversation_history: request.conversationHistory,
          current_notes_markdown: request.currentNotesMarkdown,
          forced_intent: request.forcedIntent,
          last_assistant_response_type: request.lastAssistantResponseType,
        },
      });
      return responseFromWire((wire ?? {}) as Wire);
    },
    async chunkMeeting(meetingId) {
      await cloud.request(path(meetingId, '/rag/chunk'), { method: 'POST' });
    },
    async embedMeeting(meetingId) {
      const wire = ((await cloud.request(path(meetingId, '/rag/embed'), { method: 'POST' })) ??
        {}) as Wire;
      return {
        meetingId: text(wire.meeting_id, meetingId),
        successCount: num(wire.success_count),
        failureCount: num(wire.failure_count),
      };
    },
    async checkIndexed(meetingId) {
      const wire = ((await cloud.request(path(meetingId, '/rag/status'))) ?? {}) as Wire;
      return {
        isIndexed: wire.is_indexed === true,
        hasChunks: wire.has_chunks === true,
        hasEmbeddings: wire.has_embeddings === true,
        chunkCount: num(wire.chunk_count),
      };
    },
    async reindex(meetingId) {
      await cloud.request(path(meetingId, '/rag/reindex'), { method: 'POST' });
    },
  };
}

// Each meeting operation goes to the native commands for a private (or not yet known)
// meeting, a signed-out user or an offline machine, else to the backend; per call, and an
// error of the chosen route is not retried on the other.
export function createHybridRagService(deps: HybridRagDeps): RagService {
  const local = createLocalRagService(deps.invoke);
  const cloud = createCloudRagService(deps.cloud);
  const pick = (meetingId: string): RagService =>
    deps.isMeetingPrivate(meetingId) || !deps.isCloudAvailable() ? local : cloud;
  return {
    ask: (meetingId, question) => pick(meetingId).ask(meetingId, question),
    askMurna: (request) => pick(request.meetingId).askMurna(request),
    chunkMeeting: (meetingId) => pick(meetingId).chunkMeeting(meetingId),
    embedMeeting: (meetingId) => pick(meetingId).embedMeeting(meetingId),
    checkIndexed: (meetingId) => pick(meetingId).checkIndexed(meetingId),
    reindex: (meetingId) => pick(meetingId).reindex(meetingId),
  };
}
