import type { AutoPauseHooks } from '../start/orchestrator';
import type { PausedState } from '../service';

export const CHECK_INTERVAL_MS = 10_000;
export const COUNTDOWN_SECONDS = 10;
export const POSTPONE_FACTOR = 3;
export const STALL_WARNING_EVERY_MS = 300_000;
export const MEETING_END_GRACE_MS = 45_000;
export const STALL_WARNING =
  'Transcription may have stalled — speech is being detected but no transcripts are arriving. Recording continues.';

export interface AutoPauseSettings {
  enabled: boolean;
  timeoutMinutes: number;
  pausedTimeoutMinutes: number;
  useAppHeuristic: boolean;
}

function minutes(value: unknown, fallback: number): number {
  const given =
    typeof value === 'number' && Number.isFinite(value) && value !== 0 ? value : fallback;
  return Math.min(99, Math.max(1, Math.round(given)));
}

// Missing or zero minutes take their defaults (3 and 30), clamped to 1..99; the paused
// time-out is never shorter than the inactivity time-out.
export function validateAutoPauseSettings(raw: Record<string, unknown>): AutoPauseSettings {
  const timeoutMinutes = minutes(raw['timeout_minutes'], 3);
  return {
    enabled: raw['enabled'] === true,
    timeoutMinutes,
    pausedTimeoutMinutes: Math.max(timeoutMinutes, minutes(raw['paused_timeout_minutes'], 30)),
    useAppHeuristic: raw['use_app_heuristic'] === true,
  };
}

// A final transcript of at least two words, with no confidence or one of at least 0.3.
export function isMeaningful(update: Record<string, unknown>): boolean {
  if (update['is_partial'] === true) return false;
  const text = typeof update['text'] === 'string' ? update['text'].trim() : '';
  if (!text) return false;
  const confidence = update['confidence'];
  if (typeof confidence === 'number' && confidence < 0.3) return false;
  return text.split(/\s+/).length >= 2;
}

export interface AutoPauseCallbacks {
  showBanner: () => void;
  hideBanner: () => void;
  tick: (secondsLeft: number) => void;
  pause: () => Promise<void>;
  stop: (reason: 'paused_timeout' | 'meeting_ended' | 'user_confirmed_stop') => void;
  resume: () => Promise<void>;
}

export interface AutoPauseDeps {
  now: () => number;
  secondsSinceLastSpeech: () => Promise<number | null>;
  emitWarning: (payload: { error: string; recoverable: boolean }) => void;
  showNotification: (notification: Record<string, unknown>) => Promise<void>;
  getPausedState: () => Promise<PausedState | null>;
  log: Pick<Console, 'info' | 'warn'>;
}

// The kinds the notification service knows have no auto-pause warning of their own; the
// warning goes out as a system notice, under the system-error switch.
export const AUTO_PAUSE_NOTIFICATION = {
  title: 'No activity detected',
  body: 'Recording will pause in 10 seconds',
  notification_type: { SystemError: 'auto_pause_warning' },
  priority: 'High',
  timeout: { Seconds: 10 },
  sound: true,
  actions: [],
};

// Pauses a recording without meaningful transcript for the time-out, stops one paused too long
// or whose meeting application let go of the microphone. Lifetime: one recording. Thread-safety:
// the page's thread.
export class AutoPauseController implements AutoPauseHooks {
  private settings: AutoPauseSettings;
  private readonly callbacks: AutoPauseCallbacks;
  private readonly deps: AutoPauseDeps;
  private monitoring = false;
  private recording = false;
  private paused = false;
  private lastMeaningfulAt: number | null = null;
  private postponingSince: number | null = null;
  private lastStallWarningAt: number | null = null;
  private bannerShown = false;
  private checkTimer: ReturnType<typeof setInterval> | null = null;
  private countdownTimer: ReturnType<typeof setInterval> | null = null;
  private pausedTimer: ReturnType<typeof setTimeout> | null = null;
  private graceTimer: ReturnType<typeof setTimeout> | null = null;
  private checking = false;

  constructor(
    settings: Record<string, unknown>,
    callbacks: AutoPauseCallbacks,
    deps: AutoPauseDeps,
  ) {
    this.settings = validateAutoPauseSettings(settings);
    this.callbacks = callbacks;
    this.deps = deps;
  }

  isEnabled(): boolean {
    return this.settings.enabled;
  }

  private timeoutMs(): number {
    return this.settings.timeoutMinutes * 60_000;
  }

  private startCheck(): void {
    this.stopCheck();
    this.checkTimer = setInterval(() => void this.check(), CHECK_INTERVAL_MS);
  }

  private stopCheck(): void {
    if (this.checkTimer) clearInterval(this.checkTimer);
    this.checkTimer = null;
  }

  private stopCountdown(): void {
    if (this.countdownTimer) clearInterval(this.countdownTimer);
    this.countdownTimer = null;
  }

  private clearPausedTimer(): void {
    if (this.pausedTimer) clearTimeout(this.pausedTimer);
    this.pausedTimer = null;
  }

  private dismissBanner(): void {
    this.stopCountdown();
    if (this.bannerShown) {
      this.bannerShown = false;
      this.callbacks.hideBanner();
    }
  }

  private clearAll(): void {
    this.stopCheck();
    this.dismissBanner();
    this.clearPausedTimer();
    if (this.graceTimer) clearTimeout(this.graceTimer);
    this.graceTimer = null;
  }

  private quiet(): boolean {
    return (
      !this.settings.enabled ||
      !this.recording ||
      this.paused ||
      this.lastMeaningfulAt === null ||
      this.deps.now() - this.lastMeaningfulAt < this.timeoutMs() ||
      this.bannerShown
    );
  }

  private async check(): Promise<void> {
    if (this.checking || this.quiet()) return;
    this.checking = true;
    let recentSpeech = false;
    try {
      const seconds = await this.deps.secondsSinceLastSpeech();
      recentSpeech = seconds !== null && seconds * 1000 < this.timeoutMs();
    } catch (error) {
      this.deps.log.warn(
        'Speech-activity signal unavailable, falling back to transcript-only inactivity:',
        error,
      );
    } finally {
      this.checking = false;
    }
    if (this.quiet()) return;
    if (recentSpeech) {
      const now = this.deps.now();
      this.postponingSince ??= now;
      this.stallWarning();
      if (now - this.postponingSince < POSTPONE_FACTOR * this.timeoutMs()) return;
    }
    this.showBanner();
  }

  private stallWarning(): void {
    const now = this.deps.now();
    if (this.lastStallWarningAt !== null && now - this.lastStallWarningAt < STALL_WARNING_EVERY_MS)
      return;
    this.lastStallWarningAt = now;
    this.deps.emitWarning({ error: STALL_WARNING, recoverable: true });
  }

  private showBanner(): void {
    this.bannerShown = true;
    let left = COUNTDOWN_SECONDS;
    this.callbacks.showBanner();
    this.callbacks.tick(left);
    this.deps
      .showNotification(AUTO_PAUSE_NOTIFICATION)
      .catch((error: unknown) => this.deps.log.warn('[AutoPause] notification failed:', error));
    this.countdownTimer = setInterval(() => {
      left -= 1;
      this.callbacks.tick(left);
      if (left <= 0) {
        this.stopCountdown();
        void this.pauseNow();
      }
    }, 1000);
  }

  private async pauseNow(): Promise<void> {
    this.paused = true;
    this.stopCheck();
    this.dismissBanner();
    try {
      await this.callbacks.pause();
    } catch (error) {
      this.deps.log.warn('[AutoPause] pause failed:', error);
      this.paused = false;
      this.lastMeaningfulAt = this.deps.now();
      this.startCheck();
    }
  }

  startMonitoring(): void {
    if (!this.settings.enabled || this.paused || this.monitoring) return;
    this.monitoring = true;
    this.recording = true;
    this.paused = false;
    this.lastMeaningfulAt = this.deps.now();
    this.postponingSince = null;
    this.lastStallWarningAt = null;
    if (this.graceTimer) clearTimeout(this.graceTimer);
    this.graceTimer = null;
    this.startCheck();
  }

  stopMonitoring(): void {
    this.monitoring = false;
    this.recording = false;
    this.clearAll();
  }

  updateSettings(settings: Record<string, unknown>): void {
    this.settings = validateAutoPauseSettings(settings);
    if (!this.settings.enabled) this.stopMonitoring();
  }

  onTranscriptUpdate(update: Record<string, unknown>): void {
    if (!this.monitoring || this.paused || !isMeaningful(update)) return;
    this.lastMeaningfulAt = this.deps.now();
    this.postponingSince = null;
    this.dismissBanner();
  }

  onRecordingPaused(): void {
    this.paused = true;
    this.stopCheck();
    this.dismissBanner();
    this.armPausedTimer(this.settings.pausedTimeoutMinutes * 60_000);
  }

  private armPausedTimer(ms: number): void {
    this.clearPausedTimer();
    this.pausedTimer = setTimeout(() => {
      this.pausedTimer = null;
      this.callbacks.stop('paused_timeout');
    }, ms);
  }

  onRecordingResumed(): void {
    this.paused = false;
    this.clearPausedTimer();
    this.lastMeaningfulAt = this.deps.now();
    if (this.settings.enabled) this.startCheck();
  }

  onMeetingAudioEnded(): void {
    if (!this.settings.enabled || !this.recording || this.graceTimer) return;
    this.graceTimer = setTimeout(() => {
      this.graceTimer = null;
      if (this.settings.enabled && this.recording) this.callbacks.stop('meeting_ended');
    }, MEETING_END_GRACE_MS);
  }

  onMeetingAudioResumed(): void {
    if (this.graceTimer) clearTimeout(this.graceTimer);
    this.graceTimer = null;
  }

  handleKeepRecording(): void {
    this.dismissBanner();
    if (this.paused) {
      this.paused = false;
      void this.callbacks
        .resume()
        .catch((error: unknown) => this.deps.log.warn('[AutoPause] resume failed:', error));
    }
    this.lastMeaningfulAt = this.deps.now();
    this.clearPausedTimer();
  }

  handleStopNow(): void {
    this.dismissBanner();
    this.callbacks.stop('user_confirmed_stop');
  }

  // After a relaunch: a stored pause of this meeting either stops it (its time is up) or arms
  // the remaining time.
  async syncPausedState(
    meetingId: string,
    isRecording: boolean,
  ): Promise<{ synced: boolean; shouldStop: boolean }> {
    if (!this.settings.enabled) return { synced: false, shouldStop: false };
    let stored: PausedState | null;
    try {
      stored = await this.deps.getPausedState();
    } catch {
      stored = null;
    }
    if (!stored || stored.meeting_id !== meetingId) return { synced: false, shouldStop: false };
    this.stopCheck();
    this.dismissBanner();
    this.clearPausedTimer();
    this.recording = isRecording;
    this.paused = true;
    const limit = this.settings.pausedTimeoutMinutes * 60_000;
    const elapsed = this.deps.now() - stored.paused_at;
    if (elapsed >= limit) return { synced: true, shouldStop: true };
    this.armPausedTimer(limit - elapsed);
    return { synced: true, shouldStop: false };
  }
}
