import { useEffect, useState } from 'react';
import { events, type ConnectionStatus } from '../../services/events';

// Whether the page's event socket is open, following it live.
export function useConnectionStatus(): ConnectionStatus {
  const [status, setStatus] = useState<ConnectionStatus>(() => events.status());
  useEffect(() => {
    const stop = events.onStatusChange(setStatus);
    setStatus(events.status());
    return stop;
  }, []);
  return status;
}
