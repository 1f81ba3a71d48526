import { RUNNING_STATES, type SummaryResponse, type SummaryService } from '../types';

export const POLL_INTERVAL_MS = 5_000;
export const MAX_POLLS = 120;
export const MAX_CONSECUTIVE_FAILURES = 3;
export const FINALIZATION_POLL_DELAY_MS = 500;
export const UNDO_WINDOW_MS = 60_000;
export const TIMEOUT_ERROR =
  'Summary generation timed out after 10 minutes. Please try again or check your model configuration.';

export type PollCallback = (answer: SummaryResponse) => void;

export interface PollerDeps {
  // The service set of the current transport, asked at every tick.
  service: () => SummaryService;
  isMeetingPrivate: (meetingId: string) => boolean;
  // The meeting list's status ("generating_summary", "complete", "idle", "ready", "error").
  setMeetingStatus: (meetingId: string, status: string) => void;
  // The meeting open on the meeting page, if any.
  currentMeetingId: () => string | null;
  notifyNotesReady: (meetingId: string) => void;
  refreshMeetings: () => void;
  emit: (event: string, payload: unknown) => void;
  // Background question indexing of a finished meeting; failures are only logged.
  indexMeeting?: (meetingId: string) => Promise<void>;
}

interface PendingPoll {
  processId: string;
  callback: PollCallback;
  pollCount: number;
  consecutiveFailures: number;
}

// The one summary poller of the page: every 5 s it reads each running job's summary, and
// announces the finished ones. Its maps outlive page changes (the sidebar state holds it).
// Thread-safety: the page's thread only.
export class SummaryPoller {
  private readonly deps: PollerDeps;
  private readonly pending = new Map<string, PendingPoll>();
  private readonly states = new Map<string, string>();
  private readonly baselines = new Map<string, string>();
  private readonly undoDeadlines = new Map<string, number>();
  private interval: ReturnType<typeof setInterval> | null = null;
  private inFlight = false;

  constructor(deps: PollerDeps) {
    this.deps = deps;
  }

  startSummaryPolling(
    meetingId: string,
    processId: string,
    callback: PollCallback,
    initialState = 'processing',
    baseline?: string,
  ): void {
    console.log(
      `📊 Registering polling for meeting ${meetingId}, process ${processId}, status: ${initialState}`,
    );
    this.states.set(meetingId, initialState);
    this.baselines.set(meetingId, baseline ?? '');
    this.deps.setMeetingStatus(meetingId, 'generating_summary');
    this.pending.set(meetingId, { processId, callback, pollCount: 0, consecutiveFailures: 0 });
    if (!this.interval) this.interval = setInterval(() => void this.tick(), POLL_INTERVAL_MS);
  }

  stopSummaryPolling(meetingId: string): void {
    if (!this.pending.delete(meetingId)) return;
    this.states.delete(meetingId);
    this.deps.setMeetingStatus(meetingId, 'complete');
  }

  isPolling(meetingId: string): boolean {
    return this.pending.has(meetingId);
  }

  getSummaryStatus(meetingId: string): string | null {
    return this.states.get(meetingId) ?? null;
  }
  setSummaryStatus(meetingId: string, state: string | null): void {
    if (state === null) this.states.delete(meetingId);
    else this.states.set(meetingId, state);
  }
  getSummaryBaseline(meetingId: string): string | null {
    return this.baselines.get(meetingId) ?? null;
  }
  setSummaryBaseline(meetingId: string, baseline: string | null): void {
    if (baseline === null) this.baselines.delete(meetingId);
    else this.baselines.set(meetingId, baseline);
  }
  getUndoTimer(meetingId: string): number | null {
    return this.undoDeadlines.get(meetingId) ?? null;
  }
  setUndoTimer(meetingId: string, deadline: number | null): void {
    if (deadline === null) this.undoDeadlines.delete(meetingId);
    else this.undoDeadlines.set(meetingId, deadline);
  }

  // Stops the interval (the sidebar state is taken down).
  dispose(): void {
    if (this.interval) clearInterval(this.interval);
    this.interval = null;
  }

  // One tick for every pending meeting; a tick still running makes the next one skip.
  async tick(): Promise<void> {
    if (this.inFlight) {
      console.log('📊 Previous batch poll tick still in flight, skipping');
      return;
    }
    this.inFlight = true;
    try {
      if (this.pending.size === 0) {
        console.log('📊 No pending polls, stopping batch interval');
        this.dispose();
        return;
      }
      for (const [meetingId, poll] of [...this.pending]) await this.pollOne(meetingId, poll);
    } finally {
      this.inFlight = false;
    }
  }

  private async pollOne(meetingId: string, poll: PendingPoll): Promise<void> {
    const ticksBefore = poll.pollCount;
    poll.pollCount += 1;
    if (poll.pollCount >= MAX_POLLS) {
      console.log(`⏰ Summary poll for ${meetingId} timed out`);
      this.complete(meetingId, { status: 'error', error: TIMEOUT_ERROR });
      return;
    }
    let answer: SummaryResponse | null;
    try {
      answer = await this.deps.service().get(meetingId);
      poll.consecutiveFailures = 0;
    } catch (error) {
      poll.consecutiveFailures += 1;
      if (poll.consecutiveFailures >= MAX_CONSECUTIVE_FAILURES) {
        const message = error instanceof Error && error.message ? error.message : 'Unknown error';
        this.complete(meetingId, { status: 'error', error: message });
      } else {
        console.log(
          `⚠️ Transient poll failure ${poll.consecutiveFailures}/${MAX_CONSECUTIVE_FAILURES} for ${meetingId}, will retry`,
        );
      }
      return;
    }
    if (!answer) {
      console.log(`📊 No summary yet for ${meetingId}`);
      return;
    }
    const status = answer.status;
    if (RUNNING_STATES.has(status)) this.states.set(meetingId, status);
    if (status === 'completed' || status === 'error' || status === 'failed') {
      this.complete(meetingId, answer);
      return;
    }
    if (status === 'idle' && ticksBefore > 1) {
      if (this.deps.isMeetingPrivate(meetingId)) {
        console.log(`✅ Process completed or not found for ${meetingId}, stopping poll`);
        this.pending.delete(meetingId);
        this.states.delete(meetingId);
        this.deps.setMeetingStatus(meetingId, 'complete');
      } else {
        console.log(
          `📊 Poll for ${meetingId}: 'idle' from local fallback for cloud meeting, continuing to poll`,
        );
      }
      return;
    }
    if (RUNNING_STATES.has(status)) return;
    poll.callback(answer);
  }

  // Idempotent: a second completion of one poll only logs.
  private complete(meetingId: string, answer: SummaryResponse): void {
    const poll = this.pending.get(meetingId);
    if (!poll) {
      console.log(`ℹ️ Poll completion for ${meetingId} already handled, skipping`);
      return;
    }
    this.pending.delete(meetingId);
    const completed = answer.status === 'completed';
    if (completed) {
      this.deps.notifyNotesReady(meetingId);
      this.deps.refreshMeetings();
      this.deps.emit('summary-generation-complete', { meeting_id: meetingId });
      this.deps.indexMeeting?.(meetingId).catch((error) => {
        console.warn(`Failed to index meeting ${meetingId} for questions:`, error);
      });
    }
    poll.callback(answer);
    this.states.delete(meetingId);
    this.baselines.delete(meetingId);
    const open = this.deps.currentMeetingId() === meetingId;
    this.deps.setMeetingStatus(meetingId, completed ? (open ? 'idle' : 'ready') : 'error');
  }
}

export interface FinalizationEvent {
  success?: boolean;
  meeting_id?: string;
}

// Starts the poll of a meeting whose recording was just saved (its summary runs natively).
export function onFinalizationComplete(poller: SummaryPoller, payload: FinalizationEvent): void {
  if (!payload.success || !payload.meeting_id) return;
  const meetingId = payload.meeting_id;
  setTimeout(() => {
    poller.startSummaryPolling(
      meetingId,
      meetingId,
      (answer) => console.log(`📊 Automatic summary of ${meetingId}: ${answer.status}`),
      'processing',
    );
  }, FINALIZATION_POLL_DELAY_MS);
}
