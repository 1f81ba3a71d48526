import type { CloudClient } from '../../services/cloudClient';

export interface CleaningConfig {
  enabled: boolean;
  model_name: string;
  batch_size: number;
  batch_timeout_seconds: number;
  dictionary: string[];
  context_prompt: string;
}

export const DEFAULT_CLEANING_CONFIG: CleaningConfig = {
  enabled: true,
  model_name: '',
  batch_size: 5,
  batch_timeout_seconds: 15,
  dictionary: [],
  context_prompt: '',
};

export interface BatchSegment {
  index: number;
  text: string;
}

export interface BatchCleanRequest {
  segments: BatchSegment[];
  dictionary: string[] | null;
  prior_context: string | null;
  model_name: string | null;
  system_prompt: string | null;
  language: string | null;
}

export interface CleanedSegment {
  index: number;
  cleaned_text: string;
}

export interface CleaningService {
  getConfig(): Promise<CleaningConfig>;
  saveConfig(config: CleaningConfig): Promise<void>;
  cleanBatch(request: BatchCleanRequest, meetingId?: string): Promise<CleanedSegment[]>;
  updateCleanedText(meetingId: string, sequenceId: number, cleanedText: string): Promise<void>;
  recleanMeeting(meetingId: string, language?: string): Promise<number>;
}

// The backend twin (cloud transport mode; no screen of this edition calls it).
export function createCloudCleaningService(client: Pick<CloudClient, 'request'>): CleaningService {
  const meeting = (id: string) => `/meetings/${encodeURIComponent(id)}`;
  return {
    async getConfig() {
      const answer = await client.request<Partial<CleaningConfig>>('/transcript-cleaning/config');
      return {
        ...DEFAULT_CLEANING_CONFIG,
        ...answer,
        dictionary: answer?.dictionary ?? [],
        context_prompt: answer?.context_prompt ?? '',
      };
    },
    async saveConfig(config) {
      await client.request('/transcript-cleaning/config', {
        method: 'PUT',
        body: { ...config, model_provider: 'claude' },
      });
    },
    async cleanBatch(request, meetingId) {
      if (!meetingId) {
        throw new Error(
          'CloudCleaningService.cleanBatch requires a meetingId (cloud endpoint is per-meeting)',
        );
      }
      const answer = await client.request<{ cleaned_segments?: CleanedSegment[] }>(
        `${meeting(meetingId)}/transcript/clean`,
        {
          method: 'POST',
          body: {
            segments: request.segments,
            dictionary: request.dictionary ?? [],
            prior_context: request.prior_context,
            language: request.language,
            custom_system_prompt: request.system_prompt,
            model_provider: 'claude',
            model_name: request.model_name ?? 'claude-3-5-haiku',
          },
        },
      );
      return answer?.cleaned_segments ?? [];
    },
    async updateCleanedText(meetingId, sequenceId, cleanedText) {
      await client.request(`${meeting(meetingId)}/transcript/segments/${sequenceId}`, {
        method: 'PATCH',
        body: { cleaned_text: cleanedText },
      });
    },
    async recleanMeeting(meetingId) {
      const answer = await client.request<{ segments_updated?: number }>(
        `${meeting(meetingId)}/transcript/reclean`,
        { method: 'POST' },
      );
      return answer?.segments_updated ?? 0;
    },
  };
}

// The backend first, the native commands on failure; a private meeting (and a batch without
// a meeting) stays on this computer, and batches reach the native side without a meeting id.
export function createHybridCleaningService(deps: {
  local: CleaningService;
  cloud: CleaningService;
  isMeetingPrivate: (meetingId: string) => boolean;
}): CleaningService {
  const { local, cloud } = deps;
  async function fallback<T>(
    what: string,
    cloudCall: () => Promise<T>,
    localCall: () => Promise<T>,
  ): Promise<T> {
    try {
      return await cloudCall();
    } catch (error) {
      console.warn(`[HybridCleaningService] Cloud ${what}:`, error);
      return localCall();
    }
  }
  return {
    getConfig: () => fallback('getConfig failed, falling back', cloud.getConfig, local.getConfig),
    saveConfig: (config) =>
      fallback(
        'saveConfig failed, falling back',
        () => cloud.saveConfig(config),
        () => local.saveConfig(config),
      ),
    cleanBatch: (request, meetingId) => {
      if (!meetingId || deps.isMeetingPrivate(meetingId)) return local.cleanBatch(request);
      return fallback(
        'cleanBatch failed, trying local',
        () => cloud.cleanBatch(request, meetingId),
        () => local.cleanBatch(request),
      );
    },
    updateCleanedText: (meetingId, sequenceId, text) => {
      if (deps.isMeetingPrivate(meetingId))
        return local.updateCleanedText(meetingId, sequenceId, text);
      return fallback(
        'updateCleanedText failed, trying local',
        () => cloud.updateCleanedText(meetingId, sequenceId, text),
        () => local.updateCleanedText(meetingId, sequenceId, text),
      );
    },
    recleanMeeting: (meetingId, language) => {
      if (deps.isMeetingPrivate(meetingId)) return local.recleanMeeting(meetingId, language);
      return fallback(
        'recleanMeeting failed, trying local',
        () => cloud.recleanMeeting(meetingId, language),
        () => local.recleanMeeting(meetingId, language),
      );
    },
  };
}
