import { invoke } from '../../services/ipc';

async function invokeText(command: string): Promise<string> {
  const value = await invoke(command);
  if (typeof value !== 'string') throw `${command}: expected a string`;
  return value;
}

export const getAppName = (): Promise<string> => invokeText('plugin:app|name');
export const getAppVersion = (): Promise<string> => invokeText('plugin:app|version');

// Events the browser test sends to check delivery end to end.
export const TEST_EVENT = 'murnavel-test-event';
