import { createRecordingService as speechEngineCommands } from '../../speech-models/api';

export const ENGINE_MODEL = 'parakeet-tdt-0.6b-v3-int8';
export const INSTALL_TIMEOUT_MS = 1_200_000;
export const CHECK_AFTER_MS = 2_000;
export const PARAKEET_CHECKED_KEY = 'parakeet-checked';
export const ONBOARDING_KEY = 'murnavel-onboarding-in-progress';

export interface InstallNotice {
  kind: 'success' | 'error';
  title: string;
  description: string;
  durationMs: number;
}

export interface EngineInstallDeps {
  invoke: (command: string, args?: Record<string, unknown>) => Promise<unknown>;
  listen: (name: string, handler: (payload: unknown) => void) => () => void;
  storage: Pick<Storage, 'getItem' | 'setItem'>;
  onProgress: (percent: number) => void;
  onFinished: (installed: boolean) => void;
  notify: (notice: InstallNotice) => void;
}

function text(value: unknown): string {
  return value instanceof Error ? value.message : String(value);
}

// Downloads the transcription engine's model, one install at a time, with a 20-minute limit.
// Lifetime: the engine dialog. Thread-safety: the page's thread.
export class EngineInstaller {
  private running = false;
  private readonly deps: EngineInstallDeps;
  private unlisten: Array<() => void> = [];
  private timer: ReturnType<typeof setTimeout> | null = null;
  private checkTimer: ReturnType<typeof setTimeout> | null = null;
  // Counts installs: the answer of an earlier install's download call (one the watchdog gave
  // up on, cancelled by the next install) must not end the install that runs now.
  private generation = 0;

  constructor(deps: EngineInstallDeps) {
    this.deps = deps;
  }

  isRunning(): boolean {
    return this.running;
  }

  private quiet(): boolean {
    return this.deps.storage.getItem(ONBOARDING_KEY) === 'true';
  }

  // `quietDuringOnboarding`: the completion and download-error notices are left out while the
  // onboarding runs.
  private end(
    installed: boolean,
    notice: InstallNotice | null,
    quietDuringOnboarding = false,
  ): void {
    if (!this.running) return;
    this.running = false;
    this.stopListeningAndTimers();
    if (installed) {
      this.deps.onProgress(100);
      this.deps.storage.setItem(PARAKEET_CHECKED_KEY, 'true');
    }
    this.deps.onFinished(installed);
    if (notice && !(quietDuringOnboarding && this.quiet())) this.deps.notify(notice);
  }

  // Both the watchdog and the check end with the install, so neither reaches a later one.
  private stopListeningAndTimers(): void {
    for (const stop of this.unlisten) stop();
    this.unlisten = [];
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    if (this.checkTimer) clearTimeout(this.checkTimer);
    this.checkTimer = null;
  }

  private complete(): void {
    this.end(
      true,
      {
        kind: 'success',
        title: 'Ready to capture your thoughts! ✨',
        description: 'You can now start recording notes',
        durationMs: 4_000,
      },
      true,
    );
  }

  async install(): Promise<void> {
    if (this.running) return;
    this.running = true;
    const run = ++this.generation;
    const current = () => this.running && this.generation === run;
    this.deps.onProgress(0);
    this.timer = setTimeout(
      () =>
        this.end(false, {
          kind: 'error',
          title: "Download took too long. Let's try again? ⏱️",
          description: 'The download took too long. Please check your connection and try again.',
          durationMs: 8_000,
        }),
      INSTALL_TIMEOUT_MS,
    );
    this.unlisten = [
      this.deps.listen('parakeet-model-download-progress', (payload) => {
        const progress = (payload as { progress?: unknown } | null)?.progress;
        if (typeof progress === 'number') this.deps.onProgress(Math.round(progress));
      }),
      this.deps.listen('parakeet-model-download-complete', () => this.complete()),
      this.deps.listen('parakeet-model-download-error', (payload) => {
        const error = text((payload as { error?: unknown } | null)?.error ?? '');
        if (error.toLowerCase().includes('cancel')) return;
        this.end(
          false,
          {
            kind: 'error',
            title: "Couldn't install Murna's transcription engine. Check your internet? 🌐",
            description: 'Unable to download. Please check your connection and try again.',
            durationMs: 6_000,
          },
          true,
        );
      }),
    ];
    const engines = speechEngineCommands(this.deps.invoke);
    await engines.parakeetCancelDownload(ENGINE_MODEL).catch(() => {});
    await engines.parakeetDeleteCorruptedModel(ENGINE_MODEL).catch(() => {});
    try {
      await engines.parakeetDownloadModel(ENGINE_MODEL);
    } catch (error) {
      if (!current()) return;
      const cause = text(error);
      this.end(false, {
        kind: 'error',
        title: "Couldn't install Murna's transcription engine. Check your internet? 🌐",
        description:
          cause.includes('connection') || cause.includes('network')
            ? 'Network error. Please check your internet connection and try again.'
            : `Installation error: ${cause.slice(0, 100)}`,
        durationMs: 8_000,
      });
      return;
    }
    if (!current()) return;
    this.checkTimer = setTimeout(() => {
      this.checkTimer = null;
      if (!current()) return;
      engines
        .parakeetCheckAvailable()
        .then((available) => {
          if (available && current()) this.complete();
        })
        .catch((error: unknown) =>
          console.warn('[EngineInstall] Availability check failed:', text(error)),
        );
    }, CHECK_AFTER_MS);
  }

  dispose(): void {
    this.stopListeningAndTimers();
  }
}

// The engine is installed when the local flag says so, or when the catalogue lists a
// downloaded model (which sets the flag).
export async function engineInstalled(
  storage: Pick<Storage, 'getItem' | 'setItem'>,
  availableModels: () => Promise<unknown>,
): Promise<boolean> {
  if (storage.getItem(PARAKEET_CHECKED_KEY) === 'true') return true;
  try {
    const models = await availableModels();
    const downloaded =
      Array.isArray(models) &&
      models.some((model) => (model as { status?: unknown } | null)?.status === 'Available');
    if (downloaded) storage.setItem(PARAKEET_CHECKED_KEY, 'true');
    return downloaded;
  } catch {
    return false;
  }
}
