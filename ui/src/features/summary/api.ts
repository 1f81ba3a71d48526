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

// The meeting's summary as the native side answers it (null when none was made).
export const getSummaryReply = (
  meetingId: string,
  invoke: Invoke = defaultInvoke,
): Promise<unknown> => invoke('api_get_summary', { meetingId });

// The user's notes of a meeting, and their save (answering the time stored).
export const getUserNotes = async (
  meetingId: string,
  invoke: Invoke = defaultInvoke,
): Promise<UserNotes> => (await invoke('api_get_user_notes', { meetingId })) as UserNotes;

export const saveUserNotes = async (
  meetingId: string,
  contentJson: unknown,
  invoke: Invoke = defaultInvoke,
): Promise<{ updated_at: string }> =>
  (await invoke('api_save_user_notes', { meetingId, contentJson })) as { updated_at: string };

// The summary service on native commands.
export function createLocalSummaryService(invoke: Invoke): SummaryService {
  return {
    async get(meetingId) {
      const answer = (await getSummaryReply(meetingId, invoke)) as SummaryResponse | null;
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
    getUserNotes: (meetingId) => getUserNotes(meetingId, invoke),
    saveUserNotes: (meetingId, contentJson) => saveUserNotes(meetingId, contentJson, invoke),
  };
}
