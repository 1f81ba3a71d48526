// The summary feature: its services (native, REST and hybrid) and the page-wide poller. The
// meeting library's SidebarProvider holds one SummaryPoller and starts it on
// "finalization-complete" with onFinalizationComplete.
export {
  createCloudSummaryService,
  createHybridSummaryService,
  createLocalSummaryService,
  type HybridDeps,
} from './services';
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
} from './poller';
export * from './types';
export * from './panelState';
