import { useEffect, useLayoutEffect, useState } from 'react';
import { toast } from 'sonner';
import { useTranslation } from 'react-i18next';
import { emit as bridgeEmit, listen } from '../../../services/events';
import { autoIndexMeeting, pageRagService } from '../../assistant';
import { isMeetingPrivate as transportPrivacy } from '../../../services/transport';
import { onFinalizationComplete, SummaryPoller, type FinalizationEvent } from './poller';
import { currentSummaryService, setSummaryTranslator, type Translate } from '../serviceSet';
import type { SummaryService } from '../types';

export const NOTES_READY_DURATION_MS = 5_000;

// The poller operations the sidebar state hands out through useSidebar.
export type SummaryPollerApi = Pick<
  SummaryPoller,
  | 'startSummaryPolling'
  | 'stopSummaryPolling'
  | 'isPolling'
  | 'getSummaryStatus'
  | 'setSummaryStatus'
  | 'getSummaryBaseline'
  | 'setSummaryBaseline'
  | 'getUndoTimer'
  | 'setUndoTimer'
>;

// What the host of the poller (the SidebarProvider) supplies.
export interface SummaryPollerHostProps {
  // The recording holder's list status setter ("generating_summary", "complete", "idle",
  // "ready", "error").
  setMeetingStatus: (meetingId: string, status: string) => void;
  // The meeting open on the meeting page, or null.
  currentMeetingId: () => string | null;
  // Reloads the sidebar's meeting list.
  refreshMeetings: () => void;
  // Opens "/meeting-details?id=…" (the "View" action of "Notes ready!").
  openMeeting: (meetingId: string) => void;
  // Background question indexing of a finished meeting (chunk, then embed); the assistant's
  // own route when not given.
  indexMeeting?: (meetingId: string) => Promise<void>;
  // Overrides for tests; the page's services otherwise.
  service?: () => SummaryService;
  isMeetingPrivate?: (meetingId: string) => boolean;
  emit?: (event: string, payload: unknown) => void;
}

function notesReady(t: Translate, meetingId: string, openMeeting: (id: string) => void): void {
  toast.success(t('summary.notesReady'), {
    description: t('summary.notesReadyDesc'),
    duration: NOTES_READY_DURATION_MS,
    action: { label: t('summary.view'), onClick: () => openMeeting(meetingId) },
  });
}

// The poller with its host's latest props, read at call time.
class HostedPoller {
  props: SummaryPollerHostProps;
  t: Translate = (key) => key;
  readonly poller: SummaryPoller;

  constructor(props: SummaryPollerHostProps) {
    this.props = props;
    this.poller = new SummaryPoller({
      service: () => (this.props.service ?? currentSummaryService)(),
      isMeetingPrivate: (id) => (this.props.isMeetingPrivate ?? transportPrivacy)(id),
      setMeetingStatus: (id, status) => this.props.setMeetingStatus(id, status),
      currentMeetingId: () => this.props.currentMeetingId(),
      notifyNotesReady: (id) =>
        notesReady(this.t, id, (meetingId) => this.props.openMeeting(meetingId)),
      refreshMeetings: () => this.props.refreshMeetings(),
      emit: (event, payload) => {
        if (this.props.emit) this.props.emit(event, payload);
        else void bridgeEmit(event, payload).catch(() => {});
      },
      indexMeeting: (id) => (this.props.indexMeeting ?? indexMeetingForQuestions)(id),
    });
  }

  setProps(props: SummaryPollerHostProps, t: Translate): void {
    this.props = props;
    this.t = t;
  }
}

let mounted: SummaryPoller | null = null;

// Opens the summary panel's one-minute undo for a meeting, as after a regeneration; false
// while no poller host is mounted.
export function openSummaryUndoWindow(meetingId: string, deadline: number): boolean {
  if (!mounted) return false;
  mounted.setUndoTimer(meetingId, deadline);
  return true;
}

// Makes the page's one summary poller and starts a meeting's poll 500 ms after its
// "finalization-complete". Mount it once, in the SidebarProvider, and expose the answer
// through useSidebar; the poller's interval stops when the provider unmounts.
export function useSummaryPollerHost(props: SummaryPollerHostProps): SummaryPollerApi {
  const { t } = useTranslation();
  const [host] = useState(() => new HostedPoller(props));
  useLayoutEffect(() => {
    host.setProps(props, t);
    setSummaryTranslator(t);
  });

  useEffect(() => {
    const poller = host.poller;
    mounted = poller;
    const stop = listen('finalization-complete', (event) =>
      onFinalizationComplete(poller, event.payload as FinalizationEvent),
    );
    return () => {
      void stop.then((unlisten) => unlisten());
      poller.dispose();
      if (mounted === poller) mounted = null;
    };
  }, [host]);

  return host.poller;
}

// The question service's two indexing steps on the assistant's route; failures only logged.
export function indexMeetingForQuestions(meetingId: string): Promise<void> {
  return autoIndexMeeting(pageRagService(), meetingId);
}
