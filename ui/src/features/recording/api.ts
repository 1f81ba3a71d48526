import { invoke } from '../../services/ipc';

// Whether the native side records now.
export const isRecording = async (): Promise<boolean> => (await invoke('is_recording')) === true;
