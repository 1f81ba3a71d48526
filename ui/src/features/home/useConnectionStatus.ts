import { useSyncExternalStore } from 'react';
import { events, type ConnectionStatus } from '../../services/events';

const subscribe = (onChange: () => void) => events.onStatusChange(onChange);
const snapshot = () => events.status();

// Whether the page's event socket is open, following it live.
export function useConnectionStatus(): ConnectionStatus {
  return useSyncExternalStore(subscribe, snapshot);
}
