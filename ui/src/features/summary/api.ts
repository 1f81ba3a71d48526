import { invoke as defaultInvoke, type Invoke } from '../../services/ipc';

// The template the meeting's next summary follows.
export async function setMeetingTemplate(
  meetingId: string,
  templateId: string,
  invoke: Invoke = defaultInvoke,
): Promise<void> {
  await invoke('set_meeting_template', { meetingId, templateId });
}
