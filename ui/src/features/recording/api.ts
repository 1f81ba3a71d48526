import { invoke as nativeInvoke, type Invoke } from '../../services/ipc';
import { finalizeOrphanedMeeting, setMeetingTranscriptionMode } from '../library/api';
import { packModelCommands, parakeetEngineCommands } from '../speech-models/api';
import { whisperEngineCommands } from '../whisper-models/api';
import {
  asList,
  STATE_TIMEOUT_MS,
  STOP_TIMEOUT_MS,
  withTimeout,
  type AutoPauseSettingsRecord,
  type CleaningAnswer,
  type ExtendedState,
  type HistorySegment,
  type LocalEngineCommands,
  type PausedState,
  type RecordingService,
  type RecordingStateInfo,
  type StartResult,
  type TranscriptionStatus,
} from './service';
import type { LocalEngine } from './start/route';
import {
  DEFAULT_PREFERENCES,
  readDetectionSettings,
  type DetectionSettings,
  type RecordingPreferences,
} from './recordingSettings';

// The commands that make a local engine's model ready: the packs have no init and load on
// request; Parakeet and Whisper load the chosen model when they validate it.
function localEngineCommands(kind: LocalEngine, invoke: Invoke): LocalEngineCommands {
  if (kind === 'korean' || kind === 'kotoba') {
    const pack = packModelCommands(kind, invoke);
    return { isModelLoaded: pack.isModelLoaded, load: pack.loadModel };
  }
  const engine =
    kind === 'parakeet' ? parakeetEngineCommands(invoke) : whisperEngineCommands(invoke);
  return {
    init: engine.init,
    isModelLoaded: engine.isModelLoaded,
    load: engine.validateModelReady,
  };
}

export function createRecordingService(invoke: Invoke = nativeInvoke): RecordingService {
  return {
    start: async (args) =>
      (await invoke('start_recording_with_devices_and_meeting', { ...args })) as StartResult,
    stop: async (timeoutMs = STOP_TIMEOUT_MS) => {
      const call = invoke('stop_recording', { args: { save_path: '' } });
      await (timeoutMs === null ? call : withTimeout('stop_recording', timeoutMs, call));
    },
    pause: async () => {
      await invoke('pause_recording');
    },
    resume: async () => {
      await invoke('resume_recording');
    },
    isRecording: async () => (await invoke('is_recording')) === true,
    getStateExtended: async () => (await invoke('get_recording_state_extended')) as ExtendedState,
    getState: async (timeoutMs = STATE_TIMEOUT_MS) =>
      (await withTimeout(
        'get_recording_state',
        timeoutMs,
        invoke('get_recording_state'),
      )) as RecordingStateInfo,
    getTranscriptHistory: async () =>
      asList<HistorySegment>(await invoke('get_transcript_history')),
    getTranscriptionStatus: async () =>
      (await invoke('get_transcription_status')) as TranscriptionStatus,
    saveTranscript: async (meetingId, transcripts, skipSummary, finalize) => {
      await invoke('api_save_transcript', { meetingId, transcripts, skipSummary, finalize });
    },
    setPausedState: async (pausedState) => {
      await invoke('set_paused_state', { pausedState });
    },
    getPausedState: async () => (await invoke('get_paused_state')) as PausedState | null,
    getAutoPauseSettings: async () =>
      ((await getAutoPauseSettingsReply(invoke)) ?? {}) as AutoPauseSettingsRecord,
    setCloudTranscriptionFlag: async (active) => {
      await invoke('set_cloud_transcription_flag', { active });
    },
    setLocalRecording: async (active) => {
      await invoke('set_local_recording', { active });
    },
    startCloudStreaming: async (config) => {
      await invoke('start_cloud_streaming', { config });
    },
    stopCloudStreaming: async () => {
      await invoke('stop_cloud_streaming');
    },
    setMeetingTranscriptionMode: (meetingId, mode) =>
      setMeetingTranscriptionMode(meetingId, mode, invoke),
    finalizeOrphanedMeeting: (meetingId) => finalizeOrphanedMeeting(meetingId, invoke),
    readFile: async (filePath) => {
      const bytes = await invoke('read_audio_file', { filePath });
      return Uint8Array.from(asList<number>(bytes));
    },
    getSecondsSinceLastSpeech: async () => {
      const value = await invoke('get_seconds_since_last_speech');
      return typeof value === 'number' ? value : null;
    },
    cleanBatch: async (meetingId, segments, dictionary, priorContext, language) =>
      asList<CleaningAnswer>(
        await invoke('api_clean_transcript_batch', {
          meetingId,
          request: {
            segments,
            dictionary,
            prior_context: priorContext || null,
            model_name: null,
            system_prompt: null,
            language: language || null,
          },
        }),
      ),
    updateCleanedText: async (meetingId, sequenceId, cleanedText) => {
      await invoke('api_update_transcript_cleaned_text', { meetingId, sequenceId, cleanedText });
    },
    repairBlockers: (dryRun) => invoke('repair_recording_blockers', { dryRun }),
    forceResetState: async () => {
      await invoke('force_reset_recording_state');
    },
    localEngine: (kind) => localEngineCommands(kind, invoke),
  };
}

export const recordingService = createRecordingService();

// Whether the native side records now.
export const isRecording = (): Promise<boolean> => recordingService.isRecording();

// The recording tab's commands.
export function createRecordingSettings(invoke: Invoke = nativeInvoke) {
  return {
    getDetection: async () => readDetectionSettings(await getDetectionSettingsReply(invoke)),
    setDetection: async (settings: DetectionSettings) => {
      await invoke('set_meeting_detection_settings', { settings });
    },
    // The stored preferences; the defaults with the default folder when they cannot be read.
    getPreferences: async (): Promise<RecordingPreferences> => {
      try {
        return {
          ...DEFAULT_PREFERENCES,
          ...((await getRecordingPreferencesReply(invoke)) as object),
        };
      } catch {
        const folder = await getDefaultRecordingsFolder(invoke).catch(() => '');
        return { ...DEFAULT_PREFERENCES, save_folder: typeof folder === 'string' ? folder : '' };
      }
    },
    setPreferences: async (preferences: RecordingPreferences) => {
      await invoke('set_recording_preferences', { preferences });
    },
    openFolder: () => openRecordingsFolder(invoke),
  };
}

export const recordingSettings = createRecordingSettings();

// Where recordings are saved when the preferences name no folder.
export const getDefaultRecordingsFolder = (invoke: Invoke = nativeInvoke): Promise<unknown> =>
  invoke('get_default_recordings_folder_path');

// Opens the recordings folder in the file manager.
export async function openRecordingsFolder(invoke: Invoke = nativeInvoke): Promise<void> {
  await invoke('open_recordings_folder');
}

// The auto-pause settings as the native side answers them.
export const getAutoPauseSettingsReply = (invoke: Invoke = nativeInvoke): Promise<unknown> =>
  invoke('get_auto_pause_settings');

// The meeting detection settings as the native side answers them.
export const getDetectionSettingsReply = (invoke: Invoke = nativeInvoke): Promise<unknown> =>
  invoke('get_meeting_detection_settings');

// The recording preferences as the native side answers them.
export const getRecordingPreferencesReply = (invoke: Invoke = nativeInvoke): Promise<unknown> =>
  invoke('get_recording_preferences');

// Starts the voice activity detection afresh (after a language change).
export async function resetVadState(invoke: Invoke = nativeInvoke): Promise<void> {
  await invoke('reset_vad_state');
}

// Whether the system audio may be captured (true when granted).
export const checkSystemAudioPermission = (invoke: Invoke = nativeInvoke): Promise<unknown> =>
  invoke('check_system_audio_permissions_command');

// Asks the system for the permission to capture its audio.
export async function requestSystemAudioPermission(invoke: Invoke = nativeInvoke): Promise<void> {
  await invoke('request_screen_recording_permission_command');
}
