import {
  createContext,
  useCallback,
  useContext,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type ReactNode,
} from 'react';
import { useTranslation } from 'react-i18next';
import { useLocation, useNavigate } from 'react-router';
import { notify } from '../../components';
import { useSidebarLibrary, type SidebarLibraryValue } from './useSidebarLibrary';
import { useSummaryPollerHost, type SummaryPollerApi } from '../summary';
import { useRecordingState } from '../../session/recording/RecordingState';

export const RAIL_WIDTH = 72;
export const MIN_SIDEBAR_WIDTH = 256;
export const MAX_SIDEBAR_WIDTH = 400;
export const INITIAL_SIDEBAR_WIDTH = 328;
export const RECORDING_START_DELAY_MS = 150;

export interface CurrentMeeting {
  id: string;
  title: string;
}

// The shell part of the sidebar state; the meeting library adds its list, search and folders.
export interface SidebarShellValue {
  isCollapsed: boolean;
  toggleCollapse: () => void;
  setCollapsed: (collapsed: boolean) => void;
  sidebarWidth: number;
  setSidebarWidth: (width: number) => void;
  currentMeeting: CurrentMeeting | null;
  setCurrentMeeting: (meeting: CurrentMeeting | null) => void;
  hasActiveRecording: boolean;
  isPreparingModel: boolean;
  isRecordingDisabled: boolean;
  handleRecordingToggle: () => void;
  // A rename made elsewhere: the lists, the folder cache and the current meeting take it.
  renameInLists: (meetingId: string, title: string) => void;
}

export type SidebarValue = SidebarShellValue &
  SidebarLibraryValue & {
    // The page-wide summary poller: its polls outlive the meeting page.
    summaryPoller: SummaryPollerApi;
  };

export function clampSidebarWidth(width: number): number {
  if (!Number.isFinite(width)) return INITIAL_SIDEBAR_WIDTH;
  return Math.min(MAX_SIDEBAR_WIDTH, Math.max(MIN_SIDEBAR_WIDTH, Math.round(width)));
}

declare global {
  interface Window {
    // Registered by the recording bridge while the main window is open.
    handleRecordingStart?: () => void;
  }
}

// The marker on the home page, where a new call starts.
export const HOME_MARKER: CurrentMeeting = { id: 'intro-call', title: '+ New Call' };

const SidebarContext = createContext<SidebarValue | null>(null);

export function SidebarProvider({ children }: { children: ReactNode }) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const recording = useRecordingState();
  const [isCollapsed, setCollapsed] = useState(true);
  const [sidebarWidth, setWidth] = useState(INITIAL_SIDEBAR_WIDTH);
  const [meetingMarker, setCurrentMeeting] = useState<CurrentMeeting | null>(null);

  // On "/" the placeholder of a new call; only the meeting page keeps a marker of its own.
  const { pathname } = useLocation();
  const currentMeeting =
    pathname === '/' ? HOME_MARKER : pathname === '/meeting-details' ? meetingMarker : null;

  const setSidebarWidth = useCallback((width: number) => setWidth(clampSidebarWidth(width)), []);
  // The meeting list, folders and search.
  const library = useSidebarLibrary();
  const { library: store } = library;
  const renameInLists = useCallback(
    (meetingId: string, title: string) => {
      store.renameMeeting(meetingId, title);
      setCurrentMeeting((current) =>
        current?.id === meetingId ? { id: meetingId, title } : current,
      );
    },
    [store],
  );
  const { hasActiveRecording, stopRecording } = recording;

  // The summaries feature's poller (its status, baseline and undo maps, started on
  // "finalization-complete"); it reads the open meeting when a poll completes.
  const openMeetingId = useRef<string | null>(null);
  const openMeeting = pathname === '/meeting-details' ? (meetingMarker?.id ?? null) : null;
  useLayoutEffect(() => {
    openMeetingId.current = openMeeting;
  }, [openMeeting]);
  const summaryPoller = useSummaryPollerHost({
    setMeetingStatus: recording.setMeetingStatus,
    currentMeetingId: () => openMeetingId.current,
    refreshMeetings: () => void library.refetchMeetings(),
    openMeeting: (meetingId) =>
      void navigate(`/meeting-details?id=${encodeURIComponent(meetingId)}`),
  });

  const handleRecordingToggle = useCallback(() => {
    if (hasActiveRecording) {
      stopRecording().catch((error: unknown) =>
        console.error('[SidebarProvider] Failed to stop recording:', error),
      );
      return;
    }
    void navigate('/');
    setTimeout(() => {
      if (typeof window.handleRecordingStart === 'function') {
        window.handleRecordingStart();
        return;
      }
      console.error('[SidebarProvider] window.handleRecordingStart not registered');
      notify.error(t('sidebar.couldNotStartRecording'), t('sidebar.pleaseTryAgain'));
    }, RECORDING_START_DELAY_MS);
  }, [hasActiveRecording, stopRecording, navigate, t]);

  const value = useMemo<SidebarValue>(
    () => ({
      isCollapsed,
      toggleCollapse: () => setCollapsed((collapsed) => !collapsed),
      setCollapsed,
      sidebarWidth,
      setSidebarWidth,
      currentMeeting,
      setCurrentMeeting,
      hasActiveRecording,
      isPreparingModel: recording.isPreparingModel,
      isRecordingDisabled: recording.isRecordingDisabled,
      handleRecordingToggle,
      renameInLists,
      summaryPoller,
      ...library,
    }),
    [
      library,
      summaryPoller,
      renameInLists,
      isCollapsed,
      sidebarWidth,
      setSidebarWidth,
      currentMeeting,
      hasActiveRecording,
      recording.isPreparingModel,
      recording.isRecordingDisabled,
      handleRecordingToggle,
    ],
  );
  return <SidebarContext.Provider value={value}>{children}</SidebarContext.Provider>;
}

export function useSidebar(): SidebarValue {
  const value = useContext(SidebarContext);
  if (!value) throw new Error('useSidebar must be used within a SidebarProvider');
  return value;
}

// The record button's hint and whether it can be pressed.
export function recordButtonState(state: {
  hasActiveRecording: boolean;
  isPreparingModel: boolean;
  isRecordingDisabled: boolean;
}): { hintKey: string; disabled: boolean } {
  if (state.hasActiveRecording) return { hintKey: 'sidebar.stopRecording', disabled: false };
  if (state.isPreparingModel) return { hintKey: 'sidebar.preparingSpeech', disabled: true };
  if (state.isRecordingDisabled) return { hintKey: 'sidebar.processingRecording', disabled: true };
  return { hintKey: 'sidebar.takeNotes', disabled: false };
}
