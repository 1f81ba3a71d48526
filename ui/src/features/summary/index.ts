// The summary feature: its services (native, REST and hybrid), the page-wide poller, the
// generation flow of the meeting page and the summary panel.
//
// Mounting: the SidebarProvider calls useSummaryPollerHost once and hands its answer out
// through useSidebar; the meeting page calls useSummaryGeneration (from ./lazy) with that
// poller and renders SummaryPanel with its notepad, its summary editor and the action-items
// slot.
export { createCloudSummaryService, createHybridSummaryService, type HybridDeps } from './services';
export { createLocalSummaryService } from './api';
export {
  FINALIZATION_POLL_DELAY_MS,
  MAX_POLLS,
  POLL_INTERVAL_MS,
  SummaryPoller,
  TIMEOUT_ERROR,
  UNDO_WINDOW_MS,
  onFinalizationComplete,
  type FinalizationEvent,
  type PollCallback,
  type PollerDeps,
} from './generation/poller';
export * from './types';
export * from './panel/panelState';
export * from './generation/generation';
export { currentSummaryService, localSummaryService, pageSummaryService } from './serviceSet';
export {
  indexMeetingForQuestions,
  openSummaryUndoWindow,
  useSummaryPollerHost,
  type SummaryPollerApi,
  type SummaryPollerHostProps,
} from './generation/useSummaryPollerHost';
