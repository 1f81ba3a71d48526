import { invoke as defaultInvoke, type Invoke } from '../../services/ipc';
import { withTemplate } from './services';
import type {
  PreviousRevision,
  ProcessTranscriptResponse,
  SummaryResponse,
  SummaryService,
  UserNotes,
} from './types';

// The template the meeting's next summary follows.
export async function setMeetingTemplate(
  meetingId: string,
  templateId: string,
  invoke: Invoke = defaultInvoke,
): Promise<void> {
  await invoke('set_meeting_template', { meetingId, templateId });
}

// The summary service on native commands.
export function createLocalSummaryService(invoke: Invoke): SummaryService {
  return {
    async get(meetingId) {
      const answer = (await invoke('api_get_summary', { meetingId })) as SummaryResponse | null;
      return withTemplate(answer ?? null);
    },
    async save({ meetingId, summary }) {
      return invoke('api_save_meeting_summary', { meetingId, summary, baseRevision: 0 });
    },
    async processTranscript(request) {
      return (await invoke('api_process_transcript', {
        text: request.text,
        model: request.model,
        modelName: request.modelName,
        meetingId: request.meetingId,
        chunkSize: request.chunkSize ?? 40000,
        overlap: request.overlap ?? 1000,
        customPrompt: request.customPrompt ?? '',
        templateId: request.templateId ?? '',
        userNotesMarkdown: request.userNotesMarkdown ?? '',
      })) as ProcessTranscriptResponse;
    },
    async savePreRegenerationSnapshot(meetingId, markdown, summaryJson) {
      await invoke('api_save_pre_regeneration_snapshot', { meetingId, markdown, summaryJson });
    },
    async getPreviousRevision(meetingId) {
      return (await invoke('api_get_previous_summary_revision', { meetingId })) as PreviousRevision;
    },
    async getUserNotes(meetingId) {
      return (await invoke('api_get_user_notes', { meetingId })) as UserNotes;
    },
    async saveUserNotes(meetingId, contentJson) {
      return (await invoke('api_save_user_notes', { meetingId, contentJson })) as {
        updated_at: string;
      };
    },
  };
}
