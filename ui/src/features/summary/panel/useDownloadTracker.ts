import { useCallback, useEffect, useState } from 'react';
import { listen } from '../../../services/events';
import { invoke as defaultInvoke, type Invoke } from '../../../services/ipc';
import { createLocalAiApi, isLocalLlmLoaded } from '../../local-ai/api';
import { downloadStatusOf, type DownloadStatus } from './panelState';

export interface DownloadTracker {
  status: DownloadStatus;
  progress: number;
  // Why the last download failed (the native text); null when none failed.
  error?: string | null;
  retry: () => Promise<void>;
}

function text(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

type Listen = (name: string, handler: (event: { payload: unknown }) => void) => Promise<() => void>;

// The local model's download as the summary panel shows it. The retry makes the model of the
// user's language ready (the retry's answer is the model's path: any answer is complete).
export function useDownloadTracker(
  meetingId: string | null,
  invoke: Invoke = defaultInvoke,
  listenTo: Listen = listen,
): DownloadTracker {
  const [status, setStatus] = useState<DownloadStatus>('idle');
  const [progress, setProgress] = useState(0);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    isLocalLlmLoaded(invoke)
      .then((loaded) => {
        if (live && loaded) {
          setStatus('complete');
          setProgress(100);
        }
      })
      .catch(() => {});
    const stop = listenTo('tessalune-llm-download-progress', (event) => {
      const payload = (event.payload ?? {}) as {
        progress?: number;
        status?: string;
        error?: unknown;
      };
      if (typeof payload.progress === 'number') setProgress(payload.progress);
      const next = downloadStatusOf(payload);
      setStatus(next);
      setError(next === 'failed' && typeof payload.error === 'string' ? payload.error : null);
    });
    return () => {
      live = false;
      void stop.then((unlisten) => unlisten());
    };
  }, [invoke, listenTo]);

  const retry = useCallback(async () => {
    setStatus('downloading');
    setProgress(0);
    setError(null);
    let language = 'en';
    try {
      const stored = await createLocalAiApi(invoke).getLanguagePreference();
      if (stored) language = stored;
    } catch {
      // English stands.
    }
    try {
      await createLocalAiApi(invoke).ensureLlmReadyForLanguage(language, meetingId);
      setStatus('complete');
      setProgress(100);
    } catch (failure) {
      console.warn('The local model could not be made ready:', failure);
      setStatus('failed');
      setError(text(failure));
    }
  }, [invoke, meetingId]);

  return { status, progress, error, retry };
}
