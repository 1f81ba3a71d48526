import { useEffect, useState } from 'react';
import { listen, type UnlistenFn } from '../../services/events';

// Every payload of `eventName` received since mount, oldest first.
export function useEventLog(eventName: string): unknown[] {
  const [payloads, setPayloads] = useState<unknown[]>([]);
  useEffect(() => {
    let unlisten: UnlistenFn | null = null;
    let active = true;
    void listen(eventName, (event) => {
      setPayloads((previous) => [...previous, event.payload]);
    }).then((stop) => {
      if (active) unlisten = stop;
      else stop();
    });
    return () => {
      active = false;
      unlisten?.();
    };
  }, [eventName]);
  return payloads;
}
