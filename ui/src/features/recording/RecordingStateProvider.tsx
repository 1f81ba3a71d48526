import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useMemo,
  useState,
  type ReactNode,
} from 'react';
import { toast } from 'sonner';
import { useAuth } from '../../session/auth/AuthContext';
import {
  RecordingStateContext,
  useForceCloudMode,
  type RecordingStateValue,
} from '../../session/recording/RecordingState';
import { checkBackendHealth, cloud, routingRecord } from '../../services/cloud';
import { emit, listen } from '../../services/events';
import { readCleaningConfig } from '../cleaning/api';
import { showNotification } from '../notifications/api';
import { load } from '../../services/store';
import { createPreferences, LANGUAGE_CHANGED_EVENT } from '../preferences';
import { useRecordingPerfSampler } from '../telemetry';
import { getTranscriptConfig } from '../whisper-models/api';
import { AutoPauseController } from './auto-pause/autoPause';
import {
  CLEANING_OFF,
  RecordingOrchestrator,
  type CleaningSettings,
  type Notice,
} from './start/orchestrator';
import { cloudStreamConfigFor } from './start/route';
import { recordingService } from './api';
import {
  canStartRecording,
  hasActiveRecording,
  initialRecordingState,
  type MeetingStatus,
  type RecordingState,
} from './state';

const HOLDER_EVENTS = [
  'recording-started',
  'transcript-update',
  'recording-paused',
  'recording-resumed',
  'recording-shutdown-progress',
  'recording-stopped',
  'recording-save-failed',
  'recording-error',
  'recording-state-reset',
  'summary-completed',
  'cloud-transcription-failed',
  'cloud-transcription-reconnecting',
  'cloud-transcription-restored',
  'meeting-audio-ended',
  'meeting-detected',
] as const;

export interface AutoPauseBanner {
  showAutoPauseBanner: boolean;
  countdownSecondsRemaining: number;
}

export interface RecordingHolder extends RecordingState, AutoPauseBanner {
  hasActiveRecording: boolean;
  canStartRecording: boolean;
  isPrivate: boolean;
  forceCloudMode: boolean;
  durationSeconds: number;
  startRecording: RecordingOrchestrator['startRecording'];
  stopRecording: () => Promise<void>;
  pauseRecording: () => Promise<void>;
  resumeRecording: () => Promise<void>;
  setMeetingStatus: (meetingId: string, status: MeetingStatus | 'idle') => void;
  setIsPrivate: (on: boolean) => void;
  setForceCloudMode: (on: boolean) => Promise<void>;
  handleAutoPauseKeepRecording: () => void;
  handleAutoPauseStopNow: () => void;
}

const HolderContext = createContext<RecordingHolder | null>(null);

export function useRecordingState(): RecordingHolder {
  const value = useContext(HolderContext);
  if (!value) throw new Error('useRecordingState must be used within a RecordingStateProvider');
  return value;
}

export function showNotice(notice: Notice, kind: 'info' | 'warning' | 'error' | 'success'): void {
  toast[kind](notice.title, {
    id: notice.id,
    description: notice.description,
    duration: notice.durationMs,
  });
}

async function readCleaning(): Promise<CleaningSettings> {
  const config = (await readCleaningConfig()) as Record<string, unknown> | null;
  const language =
    (await createPreferences()
      .getLanguage()
      .catch(() => null)) ?? '';
  if (!config) return CLEANING_OFF;
  return {
    enabled: config['enabled'] === true,
    batchSize: typeof config['batch_size'] === 'number' ? config['batch_size'] : 5,
    batchTimeoutMs:
      typeof config['batch_timeout_seconds'] === 'number'
        ? config['batch_timeout_seconds'] * 1000
        : 15_000,
    dictionary: Array.isArray(config['dictionary']) ? (config['dictionary'] as string[]) : [],
    contextPrompt: typeof config['context_prompt'] === 'string' ? config['context_prompt'] : '',
    language,
  };
}

interface PageHooks {
  publish: (state: RecordingState) => void;
  setDurations: (durations: { recording: number; active: number }) => void;
  setBanner: (change: (banner: AutoPauseBanner) => AutoPauseBanner) => void;
}

const clock = () => Date.now();

// The page's orchestrator on the real services; `setSignedIn` follows the sign-in state.
function createPageOrchestrator(hooks: PageHooks) {
  let signedIn = false;
  const preferences = createPreferences();
  const orchestrator: RecordingOrchestrator = new RecordingOrchestrator({
    service: recordingService,
    publish: hooks.publish,
    isSignedIn: () => signedIn,
    isOnline: () => navigator.onLine,
    checkHealth: () => checkBackendHealth(true),
    readLanguage: async () => (await preferences.getLanguage()) ?? 'en',
    readProvider: async () => {
      const config = (await getTranscriptConfig()) as { provider?: string } | null;
      return config?.provider ?? null;
    },
    readCleaning,
    cloudStreamConfig: async (meetingId, language) => {
      const services = cloud();
      return cloudStreamConfigFor(
        services.settings.backendUrl,
        services.settings.clientApiKey,
        services.tokenStore.getAccessToken(),
        meetingId,
        language,
      );
    },
    recordRoute: (decision) =>
      routingRecord.recordRoute('transcription', decision.route, decision.reason),
    countFallback: () => routingRecord.countFallback('transcription'),
    notify: showNotice,
    emitLocal: (name, payload) => void emit(name, payload).catch(() => {}),
    pushMeeting: () => {},
    setDurations: (recording, active) => hooks.setDurations({ recording, active }),
    createAutoPause: (settings) =>
      new AutoPauseController(
        settings,
        {
          showBanner: () => hooks.setBanner((b) => ({ ...b, showAutoPauseBanner: true })),
          hideBanner: () =>
            hooks.setBanner(() => ({ showAutoPauseBanner: false, countdownSecondsRemaining: 0 })),
          tick: (left) => hooks.setBanner((b) => ({ ...b, countdownSecondsRemaining: left })),
          pause: () => orchestrator.pauseRecording(),
          stop: (reason) => {
            console.info(`[AutoPause] stopping the recording: ${reason}`);
            orchestrator
              .stopRecording()
              .catch((error: unknown) => console.error('[AutoPause] stop failed:', error));
          },
          resume: () => orchestrator.resumeRecording(),
        },
        {
          now: clock,
          secondsSinceLastSpeech: () => recordingService.getSecondsSinceLastSpeech(),
          emitWarning: (payload) => void emit('recording-warning', payload).catch(() => {}),
          showNotification: (notification) => showNotification(notification),
          getPausedState: () => recordingService.getPausedState(),
          log: console,
        },
      ),
    now: clock,
    random: Math.random,
    log: console,
  });
  return {
    orchestrator,
    setSignedIn: (on: boolean) => {
      signedIn = on;
    },
  };
}

// The one recording holder of the page: it owns the orchestrator, forwards native events to
// it and publishes its state to the screens and to the frame.
export function RecordingStateProvider({ children }: { children: ReactNode }) {
  const auth = useAuth();
  const [forceCloudMode, storeForceCloud] = useForceCloudMode();
  const [state, setState] = useState<RecordingState>(initialRecordingState);
  const [isPrivate, setPrivate] = useState(false);
  const [durations, setDurations] = useState({ recording: 0, active: 0 });
  const [banner, setBanner] = useState<AutoPauseBanner>({
    showAutoPauseBanner: false,
    countdownSecondsRemaining: 0,
  });
  const [{ orchestrator, setSignedIn }] = useState(() =>
    createPageOrchestrator({ publish: setState, setDurations, setBanner }),
  );

  useRecordingPerfSampler(state.isRecording);

  useEffect(() => {
    setSignedIn(auth.isAuthenticated);
  }, [setSignedIn, auth.isAuthenticated]);

  useEffect(() => {
    orchestrator.setForceCloud(forceCloudMode);
  }, [orchestrator, forceCloudMode]);

  useEffect(() => {
    orchestrator.attach();
    const stops = HOLDER_EVENTS.map((name) =>
      listen(name, (event) => orchestrator.handleEvent(name, event.payload)),
    );
    const refresh = () => void orchestrator.refreshCleaning();
    window.addEventListener('cleaning-config-changed', refresh);
    window.addEventListener(LANGUAGE_CHANGED_EVENT, refresh);
    refresh();
    // A stale private flag from an older interface does not survive.
    load('settings.json')
      .then(async (store) => {
        if (await store.delete('isPrivate')) await store.save();
      })
      .catch(() => {});
    void orchestrator.rehydrate();
    return () => {
      for (const stop of stops) void stop.then((unlisten) => unlisten());
      window.removeEventListener('cleaning-config-changed', refresh);
      window.removeEventListener(LANGUAGE_CHANGED_EVENT, refresh);
      orchestrator.dispose();
    };
  }, [orchestrator]);

  const setIsPrivate = useCallback(
    (on: boolean) => {
      orchestrator.setPrivate(on);
      routingRecord.setPrivateToggle(on);
      setPrivate(on);
    },
    [orchestrator],
  );

  const holder = useMemo<RecordingHolder>(
    () => ({
      ...state,
      ...banner,
      hasActiveRecording: hasActiveRecording(state),
      canStartRecording: canStartRecording(state),
      isPrivate,
      forceCloudMode,
      durationSeconds: durations.active,
      startRecording: (config) => orchestrator.startRecording(config),
      stopRecording: () => orchestrator.stopRecording(),
      pauseRecording: () => orchestrator.pauseRecording(),
      resumeRecording: () => orchestrator.resumeRecording(),
      setMeetingStatus: (id, status) => orchestrator.setMeetingStatus(id, status),
      setIsPrivate,
      setForceCloudMode: async (on) => {
        await storeForceCloud(on);
        orchestrator.setForceCloud(on);
      },
      handleAutoPauseKeepRecording: () => {
        const controller = orchestrator.autoPauseController();
        if (controller instanceof AutoPauseController) controller.handleKeepRecording();
      },
      handleAutoPauseStopNow: () => {
        const controller = orchestrator.autoPauseController();
        if (controller instanceof AutoPauseController) controller.handleStopNow();
      },
    }),
    [
      state,
      banner,
      isPrivate,
      forceCloudMode,
      durations,
      orchestrator,
      setIsPrivate,
      storeForceCloud,
    ],
  );

  // What the window frame reads of the holder.
  const frame = useMemo<RecordingStateValue>(
    () => ({
      isRecording: holder.isRecording,
      isPaused: holder.isPaused,
      hasActiveRecording: holder.hasActiveRecording,
      isPreparingModel: holder.isPreparingModel,
      isRecordingDisabled: holder.isStarting || holder.isStopping,
      activeRecordingMeetingId: holder.activeRecordingMeetingId,
      durationSeconds: holder.durationSeconds,
      stopRecording: holder.stopRecording,
      forceCloudMode: holder.forceCloudMode,
      setForceCloudMode: holder.setForceCloudMode,
      setMeetingStatus: (id, status) => holder.setMeetingStatus(id, status as MeetingStatus),
    }),
    [holder],
  );

  return (
    <HolderContext.Provider value={holder}>
      <RecordingStateContext.Provider value={frame}>{children}</RecordingStateContext.Provider>
    </HolderContext.Provider>
  );
}
