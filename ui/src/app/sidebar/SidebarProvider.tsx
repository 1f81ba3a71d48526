import {
  createContext,
  useCallback,
  useContext,
  useMemo,
  useRef,
  useState,
  type ReactNode,
} from 'react';
import { useTranslation } from 'react-i18next';
import { useLocation, useNavigate } from 'react-router';
import { notify } from '../../components';
import { useRecordingState } from '../recording/RecordingState';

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
export interface SidebarValue {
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
  // The meeting library's part.
  meetings: SidebarMeeting[];
  folderMeetings: Record<string, SidebarMeeting[]>;
  refetchMeetings: () => Promise<void>;
  // A rename made elsewhere: the lists, the folder cache and the current meeting take it.
  renameInLists: (meetingId: string, title: string) => void;
  // One callback that saves the meeting page's pending edits; null removes it.
  registerFlushCallback: (callback: (() => Promise<void>) | null) => void;
  // Awaits the stored callback; its failure is logged and swallowed.
  flushPendingSave: () => Promise<void>;
}

export interface SidebarMeeting {
  id: string;
  title: string;
  created_at: string;
  duration_seconds?: number;
  status?: string;
  auto_summary_state?: string;
  transcript_count: number;
  is_private: boolean;
}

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
  const [meetings, setMeetings] = useState<SidebarMeeting[]>([]);
  const [folderMeetings, setFolderMeetings] = useState<Record<string, SidebarMeeting[]>>({});
  const flushCallback = useRef<(() => Promise<void>) | null>(null);
  const registerFlushCallback = useCallback((callback: (() => Promise<void>) | null) => {
    flushCallback.current = callback;
  }, []);
  const flushPendingSave = useCallback(async () => {
    try {
      await flushCallback.current?.();
    } catch (error) {
      console.error('[SidebarProvider] Flush of pending edits failed:', error);
    }
  }, []);
  const refetchMeetings = useCallback(async () => {}, []);
  const renameInLists = useCallback((meetingId: string, title: string) => {
    setMeetings((list) => list.map((m) => (m.id === meetingId ? { ...m, title } : m)));
    setFolderMeetings((cache) =>
      Object.fromEntries(
        Object.entries(cache).map(([id, list]) => [
          id,
          list.map((m) => (m.id === meetingId ? { ...m, title } : m)),
        ]),
      ),
    );
    setCurrentMeeting((current) =>
      current?.id === meetingId ? { id: meetingId, title } : current,
    );
  }, []);
  const { hasActiveRecording, stopRecording } = recording;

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
      meetings,
      folderMeetings,
      refetchMeetings,
      renameInLists,
      registerFlushCallback,
      flushPendingSave,
    }),
    [
      meetings,
      folderMeetings,
      refetchMeetings,
      renameInLists,
      registerFlushCallback,
      flushPendingSave,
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
  if (!value) throw new Error('useSidebar must be used within SidebarProvider');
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
