import { logLine, REQUIRED_FREE_BYTES, toMiB, type CheckerEvent, type ErrorInfo } from './state';
import type { CheckResult, RecordingState, UpdateProgress } from './types';

export interface UpdateDeps {
  getAppVersion: () => Promise<string>;
  getAppLocation: () => Promise<string>;
  checkForUpdate: () => Promise<CheckResult>;
  getAvailableDiskSpace: () => Promise<number>;
  getRecordingState: () => Promise<RecordingState>;
  downloadAndInstallUpdate: () => Promise<void>;
  onUpdateProgress: (handler: (progress: UpdateProgress) => void) => Promise<() => void>;
  restartApp: () => Promise<void>;
  now: () => Date;
  sleep: (ms: number) => Promise<void>;
  console: Pick<Console, 'warn' | 'error'>;
}

export const CHECK_TIMEOUT_MS = 5000;
export const RELAUNCH_DELAY_MS = 1200;

function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  return typeof error === 'string' ? error : JSON.stringify(error, null, 2);
}

function describe(error: unknown): string {
  if (error instanceof Error) {
    return `${error.name}: ${error.message}${error.stack ? `\n${error.stack}` : ''}`;
  }
  return JSON.stringify(error, null, 2);
}

// The running copy cannot replace itself where it lies (another file system, a read-only or
// foreign folder).
export function isLocationError(message: string): boolean {
  return (
    message.includes('Cross-device link') ||
    message.includes('os error 18') ||
    message.includes('Read-only file system') ||
    message.includes('install: Permission denied')
  );
}

// A recording that runs (or is paused) must never be cut by a restart. A failed query counts
// as a recording: no one can say that none runs.
async function recordingRuns(deps: UpdateDeps, log: (text: string) => void): Promise<boolean> {
  try {
    const state = await deps.getRecordingState();
    return state.is_recording || state.is_paused;
  } catch (error) {
    log(`Recording state unknown, treated as recording: ${messageOf(error)}`);
    return true;
  }
}

function withTimeout<T>(promise: Promise<T>, ms: number, sleep: UpdateDeps['sleep']): Promise<T> {
  return Promise.race([
    promise,
    sleep(ms).then(() => {
      throw new Error('Update check timed out');
    }),
  ]);
}

// One pass of the checker: check, make room, download and install, restart. Every step is
// reported to `dispatch`.
export async function runUpdateCheck(
  deps: UpdateDeps,
  dispatch: (event: CheckerEvent) => void,
): Promise<void> {
  const log = (text: string) => dispatch({ type: 'log', line: logLine(deps.now(), text) });
  const fail = (error: ErrorInfo) => dispatch({ type: 'failed', error });

  try {
    const version = await deps.getAppVersion();
    dispatch({ type: 'versions', current: version });
    log(`App version: ${version}`);
  } catch (error) {
    log(`Failed to get app version: ${messageOf(error)}`);
  }
  try {
    log(`App location: ${await deps.getAppLocation()}`);
  } catch (error) {
    log(`Failed to get app path: ${messageOf(error)}`);
  }

  log('Starting update check...');
  let result: CheckResult;
  try {
    result = await withTimeout(deps.checkForUpdate(), CHECK_TIMEOUT_MS, deps.sleep);
  } catch (error) {
    deps.console.warn('[UpdateChecker] Check failed:', error);
    log(`Check failed: ${messageOf(error)}`);
    dispatch({ type: 'idle' });
    return;
  }
  log(`Check result: available=${String(result.available)}, version=${result.version ?? 'none'}`);
  if (!result.available) {
    log('No update available');
    dispatch({ type: 'idle' });
    return;
  }
  log(`Update found: v${result.version ?? 'unknown'}`);
  dispatch({ type: 'versions', current: result.current_version, target: result.version });

  try {
    const free = await deps.getAvailableDiskSpace();
    if (free < REQUIRED_FREE_BYTES) {
      fail({
        message: { key: 'update.notEnoughSpace', values: { needed: 500, available: toMiB(free) } },
        critical: false,
      });
      return;
    }
  } catch {
    // a failed query does not stop the update
  }

  if (await recordingRuns(deps, log)) {
    log('Recording in progress, update postponed');
    dispatch({ type: 'idle' });
    return;
  }

  dispatch({ type: 'updating' });
  log('Starting download and install...');
  const unlisten = await deps.onUpdateProgress((progress) => {
    if (progress.event === 'Started') {
      const total = progress.content_length ?? 0;
      dispatch({ type: 'started', total });
      log(`Download started, size: ${total > 0 ? `${toMiB(total)}MB` : 'unknown'}`);
    } else if (progress.event === 'Progress') {
      dispatch({ type: 'chunk', length: progress.chunk_length ?? 0 });
    } else {
      dispatch({ type: 'finished' });
      log('Download finished');
    }
  });

  try {
    await deps.downloadAndInstallUpdate();
  } catch (error) {
    unlisten();
    deps.console.error('[UpdateChecker] Download/install failed:', error);
    log(`Download/install error: ${describe(error)}`);
    const message = messageOf(error);
    fail(
      isLocationError(message)
        ? { message: { key: 'update.cannotUpdateWithFix' }, critical: true }
        : { message: { text: message }, critical: false },
    );
    return;
  }
  unlisten();
  log('Install complete, preparing to relaunch...');
  dispatch({ type: 'restarting' });
  await deps.sleep(RELAUNCH_DELAY_MS);
  if (await recordingRuns(deps, log)) {
    log('Recording in progress, restart left to the user');
    fail({ message: { key: 'update.installedManual' }, critical: false });
    return;
  }
  try {
    await deps.restartApp();
  } catch (error) {
    deps.console.error('[UpdateChecker] Relaunch failed:', error);
    log(`Relaunch failed: ${messageOf(error)}`);
    fail({ message: { key: 'update.installedManual' }, critical: false });
  }
}
