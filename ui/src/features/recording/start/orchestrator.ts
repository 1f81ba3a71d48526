import type { RouteDecision } from '../../../services/routingRecord';
import { decideRoute, localEngineFor } from './route';
import {
  STOP_TIMEOUT_MS,
  withIdleTimeout,
  withTimeout,
  type HistorySegment,
  type LocalEngineCommands,
  type RecordingService,
  type StoredSegment,
  type TranscriptionStatus,
} from '../service';
import {
  appendSegment,
  clearRecording,
  dropLiveList,
  dropStopProgress,
  initialRecordingState,
  pruneStatuses,
  recordingErrored,
  recordingPaused,
  recordingReset,
  recordingResumed,
  recordingShown,
  recordingOutcome,
  recordingStarted,
  setCleanedText,
  setMeetingStatus,
  shutdownProgress,
  stopBegun,
  stopEnded,
  type LiveSegment,
  type MeetingStatus,
  type RecordingState,
} from '../state';

export const START_IN_FLIGHT = 'A recording session is already starting. Please wait.';
export const SESSION_ACTIVE = 'A recording session is still active. Please wait for it to finish.';
export const MODEL_LOAD_FAILED =
  'Failed to load speech recognition model. Please check Settings → Speech Recognition.';
export const START_TIMED_OUT = 'Recording start timed out. The app may need to be restarted.';
export const STILL_RECORDING = 'Backend still shows recording after stop';

export const START_TIMEOUT_MS = 30_000;
export const POLL_INTERVAL_MS = 500;
export const BACKUP_READ_MS = 500;
export const PERIODIC_SAVE_MS = 60_000;
export const STOP_SAFETY_MS = 45_000;
export const STATUS_PRUNE_MS = 300_000;
export const TRANSCRIPTION_WAIT_MS = 60_000;
export const TRANSCRIPTION_SETTLE_MS = 2_000;
export const TRANSCRIPTION_IDLE_MS = 8_000;

export interface CleaningSettings {
  enabled: boolean;
  batchSize: number;
  batchTimeoutMs: number;
  dictionary: string[];
  contextPrompt: string;
  language: string;
}

export const CLEANING_OFF: CleaningSettings = {
  enabled: false,
  batchSize: 5,
  batchTimeoutMs: 15_000,
  dictionary: [],
  contextPrompt: '',
  language: '',
};

export interface Notice {
  id?: string;
  title: string;
  description?: string;
  durationMs?: number;
}

// What the auto-pause controller hears from the holder.
export interface AutoPauseHooks {
  onTranscriptUpdate(payload: Record<string, unknown>): void;
  onMeetingAudioEnded(): void;
  onMeetingAudioResumed(): void;
  onRecordingPaused(): void;
  onRecordingResumed(): void;
  startMonitoring(): void;
  stopMonitoring(): void;
  syncPausedState(
    meetingId: string,
    isRecording: boolean,
  ): Promise<{ synced: boolean; shouldStop: boolean }>;
  isEnabled(): boolean;
}

export interface OrchestratorDeps {
  service: RecordingService;
  publish: (state: RecordingState) => void;
  isSignedIn: () => boolean;
  isOnline: () => boolean;
  checkHealth: () => Promise<boolean>;
  readLanguage: () => Promise<string>;
  // The transcription configuration's provider.
  readProvider: () => Promise<string | null>;
  readCleaning: () => Promise<CleaningSettings>;
  // The stream configuration, or null without a backend address, client key or token.
  cloudStreamConfig: (
    meetingId: string,
    language: string,
  ) => Promise<Record<string, unknown> | null>;
  recordRoute: (decision: RouteDecision) => void;
  countFallback: () => void;
  notify: (notice: Notice, kind: 'info' | 'warning' | 'error') => void;
  emitLocal: (name: string, payload: unknown) => void;
  pushMeeting: (meetingId: string) => void;
  setDurations: (recording: number, active: number) => void;
  createAutoPause: (settings: Record<string, unknown>) => AutoPauseHooks;
  now: () => number;
  random: () => number;
  log: Pick<Console, 'info' | 'warn' | 'error'>;
}

function pad(value: number): string {
  return String(value).padStart(2, '0');
}

// "Meeting 16_12_26_09_05_03": day, month, two-digit year, hour, minute and second.
export function defaultMeetingName(date: Date): string {
  const parts = [
    date.getDate(),
    date.getMonth() + 1,
    date.getFullYear() % 100,
    date.getHours(),
    date.getMinutes(),
    date.getSeconds(),
  ];
  return `Meeting ${parts.map(pad).join('_')}`;
}

function message(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

// "HH:MM:SS" of a position in seconds.
function clockOf(seconds: number): string {
  const whole = Math.max(0, Math.floor(seconds));
  return `${pad(Math.floor(whole / 3600))}:${pad(Math.floor((whole % 3600) / 60))}:${pad(whole % 60)}`;
}

function randomPart(random: () => number): string {
  let out = '';
  while (out.length < 7) out += Math.floor(random() * 36).toString(36);
  return out;
}

function toNumber(value: unknown): number | null {
  return typeof value === 'number' && Number.isFinite(value) ? value : null;
}

function toText(value: unknown): string | null {
  return typeof value === 'string' ? value : null;
}

export function storedSegments(list: LiveSegment[], from: number): StoredSegment[] {
  return list.slice(from).map((segment, offset) => ({
    id: segment.id,
    text: segment.text,
    timestamp: segment.timestamp,
    speaker_id: segment.speaker_id,
    confidence: segment.confidence,
    audio_start_time: segment.audio_start_time,
    audio_end_time: segment.audio_end_time,
    sequence_id: from + offset,
    cleaned_text: segment.cleanedText ?? null,
  }));
}

interface CleaningBatch {
  positions: number[];
  timer: ReturnType<typeof setTimeout> | null;
}

// The recording holder's logic: route, model, start, stop, pause and resume, the live
// transcript and its saving, rehydration. Lifetime: one per page. Thread-safety: the page's
// thread; the mirrored ids are set before every await, so event handlers see them.
export class RecordingOrchestrator {
  private state: RecordingState = initialRecordingState;
  private readonly deps: OrchestratorDeps;
  private starting = false;
  private activeId: string | null = null;
  private stoppingId: string | null = null;
  // The meeting of the last stop: its "recording-stopped" may arrive after the stop answered.
  private lastStoppedId: string | null = null;
  private stopInProgress = false;
  // Restarts the stop's time limits: called for each progress report of the stopping meeting.
  private stopProgressed: (() => void) | null = null;
  private generation = 0;
  private readonly savedCount = new Map<string, number>();
  private isPrivate = false;
  private forceCloud = false;
  private lastRoute: 'local' | 'cloud' = 'cloud';
  private pollTimer: ReturnType<typeof setInterval> | null = null;
  private saveTimer: ReturnType<typeof setInterval> | null = null;
  private backupTimer: ReturnType<typeof setTimeout> | null = null;
  private pruneTimer: ReturnType<typeof setInterval> | null = null;
  private cleaning: CleaningSettings = CLEANING_OFF;
  private readonly batches = new Map<string, CleaningBatch>();
  private autoPause: AutoPauseHooks | null = null;
  private disposed = false;

  constructor(deps: OrchestratorDeps) {
    this.deps = deps;
    this.attach();
  }

  // (Re)starts the holder's own timers; dispose() ends them.
  attach(): void {
    this.disposed = false;
    if (this.pruneTimer === null)
      this.pruneTimer = setInterval(() => this.update(pruneStatuses), STATUS_PRUNE_MS);
  }

  current(): RecordingState {
    return this.state;
  }
  isForceCloud(): boolean {
    return this.forceCloud;
  }
  setForceCloud(on: boolean): void {
    this.forceCloud = on;
  }
  setPrivate(on: boolean): void {
    this.isPrivate = on;
  }
  savedCountOf(meetingId: string): number {
    return this.savedCount.get(meetingId) ?? 0;
  }
  autoPauseController(): AutoPauseHooks | null {
    return this.autoPause;
  }

  dispose(): void {
    this.disposed = true;
    this.stopPolling();
    if (this.pruneTimer) clearInterval(this.pruneTimer);
    this.pruneTimer = null;
    if (this.backupTimer) clearTimeout(this.backupTimer);
    for (const batch of this.batches.values()) if (batch.timer) clearTimeout(batch.timer);
    this.autoPause?.stopMonitoring();
  }

  private update(change: (state: RecordingState) => RecordingState): void {
    this.state = change(this.state);
    if (!this.disposed) this.deps.publish(this.state);
  }

  setMeetingStatus(meetingId: string, status: MeetingStatus | 'idle'): void {
    this.update((s) => setMeetingStatus(s, meetingId, status));
  }

  async refreshCleaning(): Promise<void> {
    // A failed read keeps the settings read before (off until a read succeeds).
    try {
      this.cleaning = await this.deps.readCleaning();
      this.deps.log.info(
        `[RecordingStateContext] Transcript cleaning ${this.cleaning.enabled ? 'enabled' : 'disabled'} (language: ${this.cleaning.language || 'generic'})`,
      );
    } catch (error) {
      this.deps.log.warn('[RecordingState] cleaning settings unavailable:', message(error));
    }
  }

  private async route(): Promise<{ decision: RouteDecision; language: string }> {
    const online = this.deps.isOnline();
    const isPrivate = !online || this.isPrivate;
    let language: string;
    try {
      language = await this.deps.readLanguage();
    } catch {
      language = 'en';
    }
    const signedIn = this.deps.isSignedIn();
    let reachable = true;
    if (online && signedIn) reachable = await this.deps.checkHealth();
    const decision = decideRoute({
      forceCloud: this.forceCloud,
      isPrivate,
      isSignedIn: signedIn,
      isOnline: online,
      cloudReachable: reachable,
      language,
    });
    return { decision, language };
  }

  // Loads the local engine's model when it is not loaded yet; only a failed load fails.
  private async ensureModel(language: string): Promise<void> {
    let engine: LocalEngineCommands;
    let loaded: boolean;
    try {
      engine = this.deps.service.localEngine(
        localEngineFor(language, await this.deps.readProvider().catch(() => null)),
      );
      await engine.init?.();
      loaded = (await engine.isModelLoaded()) === true;
    } catch (error) {
      this.deps.log.warn('[RecordingState] model check failed; starting anyway:', message(error));
      return;
    }
    if (loaded) return;
    this.update((s) => ({ ...s, isPreparingModel: true }));
    try {
      await engine.load();
    } catch (error) {
      this.deps.log.error('[RecordingState] model load failed:', message(error));
      throw new Error(MODEL_LOAD_FAILED, { cause: error });
    } finally {
      this.update((s) => ({ ...s, isPreparingModel: false }));
    }
  }

  async startRecording(
    config: {
      micDeviceName?: string;
      systemDeviceName?: string;
      meetingName?: string;
      folderId?: string;
    } = {},
  ): Promise<string> {
    if (this.starting) throw new Error(START_IN_FLIGHT);
    // A stop counts until its shutdown reaches "processing_transcripts".
    if (this.activeId !== null || this.state.isStopping) throw new Error(SESSION_ACTIVE);
    this.starting = true;
    this.update((s) => ({ ...s, isStarting: true }));
    this.generation += 1;
    let route: 'local' | 'cloud' = 'local';
    try {
      const name = config.meetingName ?? defaultMeetingName(new Date(this.deps.now()));
      const isPrivate = !this.deps.isOnline() || this.isPrivate;
      const { decision, language } = await this.route();
      route = decision.route;
      this.lastRoute = route;
      this.deps.recordRoute(decision);
      this.deps.log.info(`[RecordingState] route ${decision.route}: ${decision.reason}`);
      await this.deps.service
        .setLocalRecording(route === 'local')
        .catch((e: unknown) => this.deps.log.warn('[RecordingState] set_local_recording:', e));
      await this.deps.service
        .setCloudTranscriptionFlag(route === 'cloud')
        .catch((e: unknown) => this.deps.log.warn('[RecordingState] cloud flag:', e));
      if (route === 'local') await this.ensureModel(language);

      this.update((s) => recordingShown(s, name));
      let result;
      try {
        result = await withTimeout(
          'start_recording_with_devices_and_meeting',
          START_TIMEOUT_MS,
          this.deps.service.start({
            micDeviceName: config.micDeviceName ?? null,
            systemDeviceName: config.systemDeviceName ?? null,
            meetingName: name,
            isPrivate,
            folderId: config.folderId ?? null,
          }),
        );
      } catch (error) {
        if (message(error).startsWith('start_recording_with_devices_and_meeting timed out'))
          throw new Error(START_TIMED_OUT, { cause: error });
        throw error;
      }
      const meetingId = result.meeting_id;
      const title = result.meeting_title ?? name;
      this.activeId = meetingId;
      this.savedCount.set(meetingId, 0);
      const generation = this.generation;
      void this.startCloudStreaming(meetingId, generation);
      this.update((s) => {
        const started = recordingStarted(s, meetingId, title);
        // A live list the "recording-started" event began is kept.
        const live = s.liveTranscriptsByMeetingId[meetingId];
        return {
          ...started,
          transcriptionMode: this.forceCloud ? 'cloud' : 'local',
          liveTranscriptsByMeetingId: live
            ? { ...started.liveTranscriptsByMeetingId, [meetingId]: live }
            : started.liveTranscriptsByMeetingId,
        };
      });
      this.startPolling();
      this.backupTimer = setTimeout(() => void this.backupRead(), BACKUP_READ_MS);
      return meetingId;
    } catch (error) {
      if (this.activeId === null) {
        if (route === 'cloud')
          await this.deps.service.setCloudTranscriptionFlag(false).catch(() => {});
        this.update(clearRecording);
      }
      throw error;
    } finally {
      this.starting = false;
      this.update((s) => ({ ...s, isStarting: false }));
    }
  }

  private async backupRead(): Promise<void> {
    this.backupTimer = null;
    try {
      const native = await this.deps.service.getStateExtended();
      const id = native.meeting_id ?? null;
      if (!native.is_recording || !id) return;
      if (this.state.meetingStatusById[id] === 'recording' && this.activeId === id) return;
      this.activeId = id;
      this.update((s) => recordingStarted(s, id, native.meeting_title ?? null));
    } catch (error) {
      this.deps.log.warn('[RecordingState] backup state read failed:', message(error));
    }
  }

  private async setLocalRoute(meetingId: string, generation: number): Promise<void> {
    if (generation === this.generation)
      await this.deps.service.setCloudTranscriptionFlag(false).catch(() => {});
    this.update((s) => ({ ...s, transcriptionMode: 'local' }));
    await this.deps.service.setMeetingTranscriptionMode(meetingId, 'local').catch(() => {});
  }

  private localFallbackNotice(): void {
    this.deps.notify(
      {
        id: 'cloud-transcription',
        title: 'Using local transcription',
        description: 'Cloud live transcription unavailable — continuing with local Whisper.',
      },
      'warning',
    );
  }

  private async startCloudStreaming(meetingId: string, generation: number): Promise<void> {
    try {
      const { decision, language } = await this.route();
      if (decision.route !== 'cloud') {
        await this.setLocalRoute(meetingId, generation);
        return;
      }
      const config = await this.deps.cloudStreamConfig(meetingId, language);
      if (!config) {
        this.deps.log.info('Cloud streaming skipped — missing env/jwt');
        await this.setLocalRoute(meetingId, generation);
        return;
      }
      if (generation !== this.generation) return;
      await this.deps.service.startCloudStreaming(config);
      if (generation !== this.generation) {
        await this.deps.service.stopCloudStreaming().catch(() => {});
        return;
      }
      await this.deps.service.setCloudTranscriptionFlag(true);
      this.update((s) => ({ ...s, transcriptionMode: 'cloud' }));
      await this.deps.service.setMeetingTranscriptionMode(meetingId, 'cloud').catch(() => {});
    } catch (error) {
      this.deps.log.warn('[RecordingState] cloud streaming start failed:', message(error));
      await this.setLocalRoute(meetingId, generation);
      this.localFallbackNotice();
    }
  }

  private startPolling(): void {
    this.stopPolling();
    this.pollTimer = setInterval(() => void this.poll(), POLL_INTERVAL_MS);
    this.saveTimer = setInterval(() => void this.periodicSave(), PERIODIC_SAVE_MS);
  }

  private stopPolling(): void {
    if (this.pollTimer) clearInterval(this.pollTimer);
    if (this.saveTimer) clearInterval(this.saveTimer);
    this.pollTimer = null;
    this.saveTimer = null;
  }

  private async poll(): Promise<void> {
    try {
      const native = await this.deps.service.getStateExtended();
      if (this.state.isRecording && !this.state.isStopping && native.is_recording)
        this.deps.setDurations(native.recording_duration ?? 0, native.active_duration ?? 0);
    } catch {
      // the next poll tries again
    }
  }

  // Stores the live segments beyond the saved count with the summary held back.
  private async saveNew(meetingId: string): Promise<void> {
    const list = this.state.liveTranscriptsByMeetingId[meetingId] ?? [];
    const from = this.savedCountOf(meetingId);
    if (list.length <= from) return;
    await this.deps.service.saveTranscript(meetingId, storedSegments(list, from), true, false);
    this.savedCount.set(meetingId, list.length);
  }

  private async periodicSave(): Promise<void> {
    const id = this.activeId;
    if (!id || !this.state.isRecording || this.state.isPaused || this.state.isStopping) return;
    try {
      await this.saveNew(id);
    } catch (error) {
      this.deps.log.warn('[RecordingState] periodic save failed; retried later:', message(error));
    }
  }

  async stopRecording(): Promise<void> {
    if (this.backupTimer) clearTimeout(this.backupTimer);
    this.backupTimer = null;
    if (this.stopInProgress) {
      this.deps.log.info('Stop already in progress');
      return;
    }
    const meetingId = this.activeId;
    this.stopInProgress = true;
    this.isPrivate = false;
    void this.deps.service.setLocalRecording(false).catch(() => {});
    this.stopPolling();
    this.stoppingId = meetingId;
    this.lastStoppedId = meetingId;
    this.activeId = null;
    this.generation += 1;
    const generation = this.generation;
    this.update((s) => stopBegun(s, meetingId));
    // A stop waits for the last speech to be transcribed, which can take longer than any fixed
    // limit; native code reports its progress meanwhile. Both limits count from the latest
    // report, so only a stop that has gone quiet is given up.
    let safety: ReturnType<typeof setTimeout> | undefined;
    const armSafety = () => {
      clearTimeout(safety);
      safety = setTimeout(() => {
        if (!this.stopInProgress) return;
        this.stopInProgress = false;
        this.stopProgressed = null;
        this.stoppingId = null;
        this.activeId = meetingId;
        this.update((s) => ({
          ...s,
          isStopping: false,
          stoppingMeetingId: null,
          activeRecordingMeetingId: meetingId,
        }));
        this.startPolling();
      }, STOP_SAFETY_MS);
    };
    armSafety();
    try {
      void this.deps.service.stopCloudStreaming().catch(() => {});
      try {
        const call = withIdleTimeout(
          'stop_recording',
          STOP_TIMEOUT_MS,
          this.deps.service.stop(null),
        );
        this.stopProgressed = () => {
          call.touch();
          armSafety();
        };
        await call.promise;
      } catch (error) {
        this.deps.log.warn(
          '[RecordingState] stop call failed; checking the state:',
          message(error),
        );
      }
      if (generation === this.generation)
        await this.deps.service.setCloudTranscriptionFlag(false).catch(() => {});
      let confirmed = false;
      for (let attempt = 0; attempt < 5 && !confirmed; attempt += 1) {
        if (attempt > 0) await new Promise((resolve) => setTimeout(resolve, 500));
        try {
          const native = await this.deps.service.getState();
          confirmed = !native.is_recording || (native.meeting_id ?? null) !== meetingId;
        } catch (error) {
          this.deps.log.warn('[RecordingState] stop check failed:', message(error));
        }
      }
      if (!confirmed) throw new Error(STILL_RECORDING);
      await this.deps.service.setPausedState(null).catch(() => {});
      const newRecording = this.activeId !== null;
      this.update((s) => stopEnded(s, newRecording));
      this.stoppingId = null;
    } catch (error) {
      await this.settleFailedStop(meetingId);
      throw error;
    } finally {
      this.stopInProgress = false;
      this.stopProgressed = null;
      clearTimeout(safety);
    }
  }

  private async settleFailedStop(meetingId: string | null): Promise<void> {
    if (meetingId) this.update((s) => dropStopProgress(s, meetingId));
    try {
      const native = await this.deps.service.getState();
      if (native.is_recording) {
        this.activeId = meetingId;
        this.update((s) => ({
          ...s,
          isStopping: false,
          stoppingMeetingId: null,
          activeRecordingMeetingId: meetingId,
        }));
        this.startPolling();
      } else {
        this.update(clearRecording);
      }
    } catch {
      this.activeId = meetingId;
      this.update((s) => ({
        ...s,
        isStopping: false,
        stoppingMeetingId: null,
        activeRecordingMeetingId: meetingId,
      }));
      this.startPolling();
    }
    this.stoppingId = null;
  }

  async pauseRecording(): Promise<void> {
    const id = this.activeId;
    if (!this.state.isRecording || this.state.isPaused || this.state.isStopping || !id) {
      this.deps.log.info('[RecordingState] pause ignored: no running recording');
      return;
    }
    await this.saveNew(id);
    await this.deps.service.pause();
    await this.deps.service.setPausedState({ meeting_id: id, paused_at: this.deps.now() });
  }

  async resumeRecording(): Promise<void> {
    if (!this.state.isRecording || !this.state.isPaused || this.state.isStopping) return;
    await this.deps.service.resume();
    await this.deps.service.setPausedState(null);
  }

  // The native events the holder listens to, by name.
  handleEvent(name: string, payload: unknown): void {
    const data = (typeof payload === 'object' && payload !== null ? payload : {}) as Record<
      string,
      unknown
    >;
    const meetingId = toText(data['meeting_id']);
    switch (name) {
      case 'recording-started':
        if (meetingId) this.onStarted(meetingId, toText(data['meeting_title']));
        break;
      case 'transcript-update':
        this.onTranscript(data);
        break;
      case 'recording-paused':
        if (meetingId) this.update((s) => recordingPaused(s, meetingId));
        this.autoPause?.onRecordingPaused();
        break;
      case 'recording-resumed':
        if (meetingId) this.update((s) => recordingResumed(s, meetingId));
        this.autoPause?.onRecordingResumed();
        break;
      case 'recording-shutdown-progress':
        if (meetingId && meetingId === this.stoppingId) this.stopProgressed?.();
        if (meetingId)
          this.update((s) =>
            shutdownProgress(
              s,
              meetingId,
              toText(data['stage']) ?? '',
              toNumber(data['progress']),
              toNumber(data['elapsed_seconds']),
            ),
          );
        break;
      case 'recording-stopped': {
        if (!meetingId) break;
        const transcribed = toNumber(data['transcribed_chunks']);
        const rejected = toNumber(data['rejected_chunks']);
        if (transcribed !== null && rejected !== null)
          this.update((s) =>
            recordingOutcome(s, meetingId, {
              transcribedChunks: transcribed,
              rejectedChunks: rejected,
              rejectionReason: toText(data['rejection_reason']),
            }),
          );
        void this.saveAfterStop(meetingId, toText(data['folder_path']));
        break;
      }
      case 'recording-save-failed':
        this.deps.notify(
          {
            title: 'Recording audio could not be saved',
            description:
              'Your transcript was kept. Partial audio may be recoverable from the meeting folder.',
          },
          'error',
        );
        break;
      case 'recording-error':
        this.stopPolling();
        this.activeId = null;
        this.update((s) => recordingErrored(s, meetingId));
        break;
      case 'recording-state-reset':
        this.stopPolling();
        this.activeId = null;
        this.stoppingId = null;
        this.update(recordingReset);
        break;
      case 'summary-completed':
        if (meetingId) {
          this.setMeetingStatus(meetingId, 'ready');
          if (this.deps.isOnline()) this.deps.pushMeeting(meetingId);
        }
        break;
      case 'cloud-transcription-failed':
        this.deps.countFallback();
        void this.deps.service.setCloudTranscriptionFlag(false).catch(() => {});
        this.update((s) => ({ ...s, transcriptionMode: 'local' }));
        this.localFallbackNotice();
        break;
      case 'cloud-transcription-reconnecting':
        this.deps.notify(
          {
            id: 'cloud-transcription',
            title: 'Reconnecting live transcription…',
            description: 'Your meeting is still being recorded. The transcript will catch up.',
            durationMs: 20_000,
          },
          'info',
        );
        break;
      case 'cloud-transcription-restored':
        this.deps.notify(
          { id: 'cloud-transcription', title: 'Live transcription restored', durationMs: 3_000 },
          'info',
        );
        break;
      case 'meeting-audio-ended':
        this.autoPause?.onMeetingAudioEnded();
        break;
      case 'meeting-detected':
        this.autoPause?.onMeetingAudioResumed();
        break;
    }
  }

  private onStarted(meetingId: string, title: string | null): void {
    this.activeId = meetingId;
    this.deps.setDurations(0, 0);
    this.update((s) => recordingStarted(s, meetingId, title));
    this.startPolling();
    void this.rebuildAutoPause(meetingId, false);
  }

  private async rebuildAutoPause(meetingId: string, paused: boolean): Promise<void> {
    this.autoPause?.stopMonitoring();
    this.autoPause = null;
    let settings: Record<string, unknown> = {};
    try {
      settings = { ...(await this.deps.service.getAutoPauseSettings()) };
    } catch (error) {
      this.deps.log.warn('[RecordingState] auto-pause settings unavailable:', message(error));
    }
    const controller = this.deps.createAutoPause(settings);
    this.autoPause = controller;
    if (paused) {
      const sync = await controller.syncPausedState(meetingId, true);
      if (sync.shouldStop) {
        await this.stopRecording().catch((error: unknown) =>
          this.deps.log.error('[RecordingState] paused time-out stop failed:', message(error)),
        );
      }
      return;
    }
    if (controller.isEnabled()) controller.startMonitoring();
  }

  private onTranscript(data: Record<string, unknown>): void {
    const meetingId = toText(data['meeting_id']) ?? this.activeId;
    if (!meetingId) {
      this.deps.log.warn('[RecordingState] transcript-update without a meeting dropped');
      return;
    }
    const segment: LiveSegment = {
      id: `${meetingId}-${this.deps.now()}-${randomPart(this.deps.random)}`,
      text: toText(data['text']) ?? '',
      timestamp: toText(data['timestamp']) ?? '',
      speaker_id: toText(data['speaker_id']),
      confidence: toNumber(data['confidence']),
      audio_start_time: toNumber(data['audio_start_time']),
      audio_end_time: toNumber(data['audio_end_time']),
    };
    this.update((s) => appendSegment(s, meetingId, segment));
    const position = (this.state.liveTranscriptsByMeetingId[meetingId]?.length ?? 1) - 1;
    this.offerForCleaning(meetingId, position);
    this.autoPause?.onTranscriptUpdate(data);
  }

  private offerForCleaning(meetingId: string, position: number): void {
    if (!this.cleaning.enabled || this.lastRoute !== 'local') return;
    let batch = this.batches.get(meetingId);
    if (!batch) {
      batch = { positions: [], timer: null };
      this.batches.set(meetingId, batch);
    }
    batch.positions.push(position);
    if (batch.timer) clearTimeout(batch.timer);
    batch.timer = null;
    if (batch.positions.length >= this.cleaning.batchSize) {
      void this.sendBatch(meetingId);
    } else {
      batch.timer = setTimeout(() => void this.sendBatch(meetingId), this.cleaning.batchTimeoutMs);
    }
  }

  private async sendBatch(meetingId: string): Promise<void> {
    const batch = this.batches.get(meetingId);
    if (!batch || batch.positions.length === 0) return;
    this.batches.delete(meetingId);
    if (batch.timer) clearTimeout(batch.timer);
    const positions = batch.positions;
    const list = this.state.liveTranscriptsByMeetingId[meetingId] ?? [];
    const items = positions.map((position, index) => ({ index, text: list[position]?.text ?? '' }));
    try {
      const answers = await this.deps.service.cleanBatch(
        meetingId,
        items,
        this.cleaning.dictionary,
        this.cleaning.contextPrompt,
        this.cleaning.language,
      );
      for (const answer of answers) {
        const position = positions[answer.index];
        if (position === undefined) continue;
        const segment = this.state.liveTranscriptsByMeetingId[meetingId]?.[position];
        if (!segment || answer.cleaned_text === segment.text) continue;
        this.update((s) => setCleanedText(s, meetingId, position, answer.cleaned_text));
        if (position < this.savedCountOf(meetingId))
          await this.deps.service.updateCleanedText(meetingId, position, answer.cleaned_text);
      }
    } catch (error) {
      this.deps.log.warn('Cleaning batch failed (raw text preserved):', message(error));
    }
  }

  private async waitForTranscription(): Promise<void> {
    const end = this.deps.now() + TRANSCRIPTION_WAIT_MS;
    for (;;) {
      let status: TranscriptionStatus;
      try {
        status = await this.deps.service.getTranscriptionStatus();
      } catch {
        break;
      }
      const queueEmpty = (status.chunks_in_queue ?? 0) === 0;
      const idleFor = status.last_activity_ms ?? 0;
      if (queueEmpty && (!status.is_processing || idleFor > TRANSCRIPTION_IDLE_MS)) break;
      if (this.deps.now() >= end) break;
      await new Promise((resolve) => setTimeout(resolve, 500));
    }
    await new Promise((resolve) => setTimeout(resolve, TRANSCRIPTION_SETTLE_MS));
  }

  private fromHistory(segments: HistorySegment[]): LiveSegment[] {
    return segments
      .filter((segment) => typeof segment.text === 'string' && segment.text.trim() !== '')
      .map((segment, position) => ({
        id:
          segment.id ?? `rehydrated-${this.deps.now()}-${position}-${randomPart(this.deps.random)}`,
        text: segment.text ?? '',
        timestamp:
          segment.display_time ||
          segment.timestamp ||
          (typeof segment.audio_start_time === 'number'
            ? clockOf(segment.audio_start_time)
            : new Date(this.deps.now()).toISOString()),
        speaker_id: segment.speaker_id ?? null,
        confidence: segment.confidence ?? null,
        audio_start_time: segment.audio_start_time ?? null,
        audio_end_time: segment.audio_end_time ?? null,
      }));
  }

  // The segments the stop wrote to the meeting folder's transcripts.json.
  private async fromFolder(folder: string): Promise<LiveSegment[]> {
    const bytes = await this.deps.service.readFile(`${folder.replace(/\/$/, '')}/transcripts.json`);
    const parsed: unknown = JSON.parse(new TextDecoder().decode(bytes));
    const list =
      typeof parsed === 'object' &&
      parsed !== null &&
      Array.isArray((parsed as { segments?: unknown }).segments)
        ? (parsed as { segments: HistorySegment[] }).segments
        : [];
    return this.fromHistory(list);
  }

  private async saveAfterStop(meetingId: string, folder: string | null): Promise<void> {
    if (this.stoppingId !== null && this.stoppingId !== meetingId) return;
    const ours = this.activeId === meetingId || this.lastStoppedId === meetingId;
    if (this.stoppingId === null && !this.stopInProgress && !ours) return;
    if (this.lastStoppedId === meetingId) this.lastStoppedId = null;
    const newRecording = this.activeId !== null && this.activeId !== meetingId;
    if (!newRecording) this.update((s) => ({ ...s, isPaused: false, isActive: false }));
    if (!newRecording) this.stopPolling();
    this.autoPause?.stopMonitoring();
    this.autoPause = null;
    try {
      await this.waitForTranscription();
      let segments = this.state.liveTranscriptsByMeetingId[meetingId] ?? [];
      if (segments.length === 0) {
        // The stop took the native manager, so its history is empty by now: the folder's file
        // holds what was written. A file that cannot be read must not end as an empty meeting.
        segments = folder
          ? await this.fromFolder(folder)
          : this.fromHistory(await this.deps.service.getTranscriptHistory());
      }
      const saved = this.savedCountOf(meetingId);
      if (segments.length > saved) {
        await this.deps.service.saveTranscript(
          meetingId,
          storedSegments(segments, saved),
          false,
          false,
        );
        this.savedCount.delete(meetingId);
        if (this.deps.isOnline()) this.deps.pushMeeting(meetingId);
        this.setMeetingStatus(meetingId, 'processing');
      } else if (segments.length > 0) {
        this.setMeetingStatus(meetingId, 'processing');
        await this.deps.service.finalizeOrphanedMeeting(meetingId);
      } else {
        await this.deps.service.saveTranscript(meetingId, [], true, true);
        this.setMeetingStatus(meetingId, 'complete');
      }
      if (this.activeId === meetingId) this.activeId = null;
      this.update((s) => dropLiveList(s, meetingId));
      this.deps.emitLocal('meeting-transcripts-saved', { meeting_id: meetingId });
    } catch (error) {
      this.deps.log.error('[RecordingState] saving after stop failed:', message(error));
      this.setMeetingStatus(meetingId, 'error');
      this.update((s) => dropStopProgress(s, meetingId));
      if (this.activeId === meetingId) this.activeId = null;
    }
  }

  // Once at load: a recording running in native code is shown again with its live transcript.
  async rehydrate(): Promise<void> {
    let native;
    try {
      native = await this.deps.service.getStateExtended();
    } catch (error) {
      this.deps.log.warn('[RecordingState] rehydration read failed:', message(error));
      return;
    }
    const meetingId = native.meeting_id ?? null;
    if (!native.is_recording || !meetingId) return;
    if (this.state.isRecording) return;
    let history: LiveSegment[] = [];
    try {
      history = this.fromHistory(await this.deps.service.getTranscriptHistory());
    } catch (error) {
      this.deps.log.warn('[RecordingState] transcript history unavailable:', message(error));
    }
    if (this.state.isRecording) return;
    const paused = native.is_paused === true;
    this.activeId = meetingId;
    this.update((s) => ({
      ...recordingStarted(s, meetingId, native.meeting_title ?? null),
      isPaused: paused,
      isActive: !paused,
      liveTranscriptsByMeetingId: { ...s.liveTranscriptsByMeetingId, [meetingId]: history },
    }));
    this.deps.setDurations(native.recording_duration ?? 0, native.active_duration ?? 0);
    this.startPolling();
    await this.rebuildAutoPause(meetingId, paused);
  }
}
