import { MeetingActionItemsCount } from '../../features/action-items';

// The meeting header's action-item count, which opens the meeting's sheet.
export function ActionItemsSlot({ meetingId }: { meetingId: string }) {
  return <MeetingActionItemsCount meetingId={meetingId} />;
}
