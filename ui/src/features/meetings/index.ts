// The meeting page: title and meta row, the transcript, the user's notes and the summary editor,
// with places the app fills with the summary panel, the assistant and the action items.
// Everything here loads with the page, never at start-up.
export {
  MeetingDetailsPage,
  type AssistantSlotProps,
  type MeetingDetailsSlots,
  type SummaryPanelSlotProps,
} from './MeetingDetailsPage';
export { SummaryEditor, type SummaryEditorHandle } from './SummaryEditor';
export { hasRealContent } from './notesMarkdown';
