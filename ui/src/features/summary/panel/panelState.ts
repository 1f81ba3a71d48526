import { RUNNING_STATES } from '../types';

export type SummaryCard =
  'summary-running' | 'download-active' | 'download-failed' | 'summary-failed';
export type DownloadStatus = 'idle' | 'downloading' | 'complete' | 'failed';
export type PanelTab = 'notepad' | 'lecture' | 'ai-notes' | 'action-items';

// The card the AI-notes tab shows in place of the notes; the first rule that holds wins.
export function chooseSummaryCard(args: {
  summaryStatus: string;
  hasSummary: boolean;
  download: DownloadStatus;
}): SummaryCard | null {
  if (RUNNING_STATES.has(args.summaryStatus)) return 'summary-running';
  if (args.hasSummary) return null;
  if (args.download === 'downloading') return 'download-active';
  if (args.download === 'failed') return 'download-failed';
  if (args.summaryStatus === 'error') return 'summary-failed';
  return null;
}

// The tab a meeting opens on.
export function initialTab(args: {
  requested?: string | null;
  recording: boolean;
  hasLecture: boolean;
}): PanelTab {
  if (args.requested === 'action-items') return 'action-items';
  if (args.requested === 'ai-notes') return args.hasLecture ? 'lecture' : 'ai-notes';
  if (args.recording) return 'notepad';
  return args.hasLecture ? 'lecture' : 'ai-notes';
}

export function getSummaryStatusMessage(status: string): string {
  switch (status) {
    case 'processing':
      return 'Processing transcript...';
    case 'summarizing':
      return 'Generating summary...';
    case 'regenerating':
      return 'Regenerating summary...';
    case 'completed':
      return 'Summary completed';
    case 'error':
      return 'Error generating summary';
    default:
      return '';
  }
}

// The state the download tracker takes from one "tessalune-llm-download-progress" payload.
export function downloadStatusOf(payload: {
  progress?: number;
  status?: string;
  error?: unknown;
}): DownloadStatus {
  if (payload.error || payload.status === 'failed') return 'failed';
  if (
    (payload.progress ?? 0) >= 100 ||
    payload.status === 'completed' ||
    payload.status === 'complete'
  )
    return 'complete';
  return 'downloading';
}
