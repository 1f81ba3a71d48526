// What loads with a page that is itself loaded on first visit; the start-up bundle never
// imports this face, so its styles stay out of the start-up sheet.
export {
  useSummaryGeneration,
  type GenerationDeps,
  type SummaryEditorHandle,
  type SummaryGeneration,
  type SummaryGenerationProps,
} from './generation/useSummaryGeneration';
export {
  SummaryPanel,
  type ActionItemsSlot,
  type NotepadSlot,
  type SummaryEditorCallbacks,
  type SummaryEditorSlot,
  type SummaryPanelProps,
} from './panel/SummaryPanel';
export { LectureNotes, type LectureSummary } from './panel/LectureNotes';
export { MarkdownView } from './panel/MarkdownView';
export { summaryCopyBody } from './panel/panelCopy';
