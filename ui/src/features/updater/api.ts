import { listen } from '../../services/events';
import { invoke, type Invoke } from '../../services/ipc';
import { checkedReply, isObject } from '../../services/reply';
import type { CheckResult, RecordingState, UpdateProgress } from './types';

const isStringOrNull = (value: unknown) => value === null || typeof value === 'string';
const isNumberOrNull = (value: unknown) => value === null || typeof value === 'number';

function isCheckResult(value: unknown): value is CheckResult {
  return (
    isObject(value) &&
    typeof value['available'] === 'boolean' &&
    isStringOrNull(value['version']) &&
    typeof value['current_version'] === 'string'
  );
}

function isRecordingState(value: unknown): value is RecordingState {
  return (
    isObject(value) &&
    typeof value['is_recording'] === 'boolean' &&
    typeof value['is_paused'] === 'boolean'
  );
}

export function isUpdateProgress(value: unknown): value is UpdateProgress {
  return (
    isObject(value) &&
    (value['event'] === 'Started' ||
      value['event'] === 'Progress' ||
      value['event'] === 'Finished') &&
    isNumberOrNull(value['content_length']) &&
    isNumberOrNull(value['chunk_length']) &&
    isNumberOrNull(value['downloaded'])
  );
}

export const checkForUpdate = async (): Promise<CheckResult> =>
  checkedReply('check_for_update', await invoke('check_for_update'), isCheckResult);

export const downloadAndInstallUpdate = async (): Promise<void> => {
  await invoke('download_and_install_update');
};

export const getAvailableDiskSpace = async (call: Invoke = invoke): Promise<number> =>
  Number(await call('get_available_disk_space'));

export { getAppVersionText as getAppVersion } from '../../session/api';

export const getAppLocation = async (): Promise<string> =>
  String(await invoke('plugin:path|resolve_directory', { directory: 'Resource' }));

export const getRecordingState = async (): Promise<RecordingState> =>
  checkedReply('get_recording_state', await invoke('get_recording_state'), isRecordingState);

export const restartApp = async (): Promise<void> => {
  await invoke('plugin:process|restart');
};

export const quitApp = async (): Promise<void> => {
  await invoke('plugin:process|exit', { code: 0 });
};

export const onUpdateProgress = (
  handler: (progress: UpdateProgress) => void,
): Promise<() => void> =>
  listen('update-progress', (event) => {
    if (isUpdateProgress(event.payload)) handler(event.payload);
    else console.warn('[UpdateChecker] Ignored an update-progress event of unexpected shape');
  });

export const getUpdateChannel = (call: Invoke = invoke): Promise<unknown> =>
  call('get_update_channel');

export async function setUpdateChannel(channel: string, call: Invoke = invoke): Promise<void> {
  await call('set_update_channel', { channel });
}
