// What loads with a page that is itself loaded on first visit; the start-up bundle never
// imports this face, so its styles stay out of the start-up sheet.
export {
  useSummaryGeneration,
  type GenerationDeps,
  type SummaryEditorHandle,
  type SummaryGeneration,
  type SummaryGenerationProps,
} from './useSummaryGeneration';
export {
  SummaryPanel,
  type ActionItemsSlot,
  type NotepadSlot,
  type SummaryEditorCallbacks,
  type SummaryEditorSlot,
  type SummaryPanelProps,
} from './SummaryPanel';
export { LectureNotes, type LectureSummary } from './LectureNotes';
export { MarkdownView } from './MarkdownView';
export { summaryCopyBody } from './panelCopy';
