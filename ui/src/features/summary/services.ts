import type { CloudClient } from '../../services/cloudClient';
import type { RoutingRecord } from '../../services/routingRecord';
import type {
  ProcessTranscriptResponse,
  SummaryResponse,
  SummaryService,
  UserNotes,
} from './types';

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

// Adds the lecture fields the panel reads from the stored result document.
export function withTemplate(answer: SummaryResponse | null): SummaryResponse | null {
  if (!answer) return answer;
  const data = isObject(answer.data) ? answer.data : null;
  return {
    ...answer,
    template: data?.['template'] === 'lecture' ? 'lecture' : 'meeting',
    lectureSummaryJson: data?.['lecture_summary_json'] ?? null,
  };
}

// The summary service over the backend's REST API.
export function createCloudSummaryService(client: Pick<CloudClient, 'request'>): SummaryService {
  const path = (id: string) => `/meetings/${encodeURIComponent(id)}`;
  return {
    async get(meetingId) {
      const answer = await client.request<SummaryResponse & { result?: unknown }>(
        `${path(meetingId)}/summary`,
      );
      if (!answer) return null;
      const data = answer.result !== undefined ? answer.result : answer.data;
      return withTemplate({ ...answer, data: isObject(data) ? data : null });
    },
    async save({ meetingId, summary }) {
      return client.request(`${path(meetingId)}/summary`, {
        method: 'PUT',
        body: { summary_json: summary },
      });
    },
    async processTranscript(request) {
      const answer = await client.request<ProcessTranscriptResponse>(
        `${path(request.meetingId)}/summarize`,
        {
          method: 'POST',
          body: {
            transcript: request.text,
            template_id: request.templateId || 'standard_meeting',
            custom_prompt: request.customPrompt ?? '',
            user_notes_markdown: request.userNotesMarkdown ?? '',
            model_provider: request.model || 'claude',
            model_name: request.modelName || 'claude-3-5-sonnet',
          },
          timeoutMs: 120_000,
        },
      );
      return answer ?? { message: '', process_id: request.meetingId };
    },
    async savePreRegenerationSnapshot() {
      console.log('SummaryService.savePreRegenerationSnapshot is not available in cloud mode');
    },
    async getPreviousRevision(meetingId) {
      try {
        const revisions = await client.request<unknown[]>(`${path(meetingId)}/summary/revisions`);
        if (Array.isArray(revisions) && revisions.length > 1) {
          return { available: true, content: revisions[revisions.length - 2] };
        }
        return { available: false };
      } catch {
        return { available: false };
      }
    },
    async getUserNotes(meetingId) {
      return (await client.request<UserNotes>(`${path(meetingId)}/notes`))!;
    },
    async saveUserNotes(meetingId, contentJson) {
      return (await client.request<{ updated_at: string }>(`${path(meetingId)}/notes`, {
        method: 'PUT',
        body: { content_json: contentJson },
      }))!;
    },
  };
}

export interface HybridDeps {
  local: SummaryService;
  cloud: SummaryService;
  isMeetingPrivate: (meetingId: string) => boolean;
  isCloudAvailable: () => boolean;
  isCloudEdition: boolean;
  routing: Pick<RoutingRecord, 'recordRoute' | 'countFallback'>;
  notifyLocalFallback: () => void;
}

// A private meeting stays on this computer; any other goes to the backend first and falls
// back to the native commands.
export function createHybridSummaryService(deps: HybridDeps): SummaryService {
  const { local, cloud } = deps;
  async function cloudFirst<T>(
    meetingId: string,
    operation: string,
    cloudCall: () => Promise<T>,
    localCall: () => Promise<T>,
  ): Promise<T> {
    if (deps.isMeetingPrivate(meetingId)) return localCall();
    try {
      return await cloudCall();
    } catch (error) {
      console.warn(`[HybridSummaryService] Cloud ${operation} failed, trying local:`, error);
      return localCall();
    }
  }
  return {
    get: (id) =>
      cloudFirst(
        id,
        'get',
        () => cloud.get(id),
        () => local.get(id),
      ),
    save: (args) =>
      cloudFirst(
        args.meetingId,
        'save',
        () => cloud.save(args),
        () => local.save(args),
      ),
    getPreviousRevision: (id) =>
      cloudFirst(
        id,
        'getPreviousRevision',
        () => cloud.getPreviousRevision(id),
        () => local.getPreviousRevision(id),
      ),
    getUserNotes: (id) =>
      cloudFirst(
        id,
        'getUserNotes',
        () => cloud.getUserNotes(id),
        () => local.getUserNotes(id),
      ),
    saveUserNotes: (id, content) =>
      cloudFirst(
        id,
        'saveUserNotes',
        () => cloud.saveUserNotes(id, content),
        () => local.saveUserNotes(id, content),
      ),
    async savePreRegenerationSnapshot(id, markdown, summaryJson) {
      const target = deps.isMeetingPrivate(id) ? local : cloud;
      await target.savePreRegenerationSnapshot(id, markdown, summaryJson);
    },
    async processTranscript(request) {
      if (deps.isMeetingPrivate(request.meetingId)) {
        deps.routing.recordRoute('summary', 'local', 'meeting is private');
        return local.processTranscript(request);
      }
      try {
        const answer = await cloud.processTranscript(request);
        deps.routing.recordRoute('summary', 'cloud', 'ok');
        return answer;
      } catch (error) {
        if (deps.isCloudEdition || deps.isCloudAvailable()) throw error;
        console.warn('[HybridSummaryService] Cloud processTranscript failed, trying local:', error);
        deps.routing.countFallback('summary');
        deps.routing.recordRoute('summary', 'local', 'cloud failed');
        deps.notifyLocalFallback();
        return local.processTranscript(request);
      }
    },
  };
}
