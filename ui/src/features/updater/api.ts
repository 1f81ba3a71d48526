import { listen } from '../../services/events';
import { invoke } from '../../services/ipc';
import type { CheckResult, RecordingState, UpdateProgress } from './types';

export const checkForUpdate = async (): Promise<CheckResult> =>
  (await invoke('check_for_update')) as CheckResult;

export const downloadAndInstallUpdate = async (): Promise<void> => {
  await invoke('download_and_install_update');
};

export const getAvailableDiskSpace = async (): Promise<number> =>
  Number(await invoke('get_available_disk_space'));

export const getAppVersion = async (): Promise<string> =>
  String(await invoke('plugin:app|version'));

export const getAppLocation = async (): Promise<string> =>
  String(await invoke('plugin:path|resolve_directory', { directory: 'Resource' }));

export const getRecordingState = async (): Promise<RecordingState> =>
  (await invoke('get_recording_state')) as RecordingState;

export const restartApp = async (): Promise<void> => {
  await invoke('plugin:process|restart');
};

export const quitApp = async (): Promise<void> => {
  await invoke('plugin:process|exit', { code: 0 });
};

export const onUpdateProgress = (
  handler: (progress: UpdateProgress) => void,
): Promise<() => void> =>
  listen('update-progress', (event) => handler(event.payload as UpdateProgress));
