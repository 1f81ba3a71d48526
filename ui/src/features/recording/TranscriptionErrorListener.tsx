import { useEffect, useState } from 'react';
import { toast } from 'sonner';
import { listen } from '../../services/events';
import { ErrorNoticeThrottle } from './start/errorNotices';

// Shows "transcription-error" and "recording-warning" as notices, each kind in its own slot.
const clock = () => Date.now();

export function TranscriptionErrorListener() {
  const [throttle] = useState(() => new ErrorNoticeThrottle(clock));
  useEffect(() => {
    const stops = ['transcription-error', 'recording-warning'].map((name) =>
      listen(name, (event) => {
        const notice = throttle.notice(name, event.payload);
        if (notice) toast[notice.kind](notice.text, { id: notice.id, duration: notice.durationMs });
      }),
    );
    return () => {
      for (const stop of stops) void stop.then((unlisten) => unlisten());
    };
  }, [throttle]);
  return null;
}
