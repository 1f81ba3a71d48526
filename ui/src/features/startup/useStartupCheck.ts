import { useEffect, useReducer, useState } from 'react';
import { listen as defaultListen } from '../../services/events';
import { invoke as defaultInvoke } from '../../services/ipc';
import {
  createStartupFlow,
  initialView,
  PACK_OF,
  reduce,
  type CheckDeps,
  type CheckLanguage,
  type CheckView,
  type StartupFlow,
} from './startupCheck';

export interface StartupCheckOptions {
  language: CheckLanguage;
  invoke?: CheckDeps['invoke'];
  listen?: typeof defaultListen;
  storage?: CheckDeps['storage'];
  wait?: CheckDeps['wait'];
  reload?: () => void;
}

interface Payload {
  progress?: unknown;
  estimatedSecondsRemaining?: unknown;
  error?: unknown;
}

function seconds(payload: Payload): number | undefined {
  const value = payload.estimatedSecondsRemaining;
  return typeof value === 'number' ? value : undefined;
}

// Runs the check once per load of the interface: subscribes to the download events first,
// then starts, so no event of a download it starts is missed.
export function useStartupCheck(options: StartupCheckOptions): {
  view: CheckView;
  retry: () => void;
} {
  const [view, dispatch] = useReducer(reduce, initialView);
  const { language } = options;
  const [flow] = useState<StartupFlow>(() =>
    createStartupFlow({
      invoke: options.invoke ?? defaultInvoke,
      storage: options.storage ?? window.localStorage,
      language,
      wait: options.wait ?? ((ms) => new Promise((resolve) => setTimeout(resolve, ms))),
      log: console,
      dispatch,
      reload: options.reload ?? (() => window.location.reload()),
    }),
  );
  const listen = options.listen ?? defaultListen;

  useEffect(() => {
    const current = flow;
    let live = true;
    const payload = (event: { payload: unknown }) => (event.payload ?? {}) as Payload;
    const subscriptions = [
      listen('parakeet-model-download-progress', (event) =>
        current.parakeetProgress(Number(payload(event).progress), seconds(payload(event))),
      ),
      listen('parakeet-model-download-complete', () => void current.parakeetComplete()),
      listen('parakeet-model-download-error', (event) =>
        current.parakeetError(String(payload(event).error ?? 'Download failed')),
      ),
    ];
    if (language !== 'en') {
      const prefix = PACK_OF[language];
      subscriptions.push(
        listen(`${prefix}-download-progress`, (event) =>
          current.packProgress(Number(payload(event).progress), seconds(payload(event))),
        ),
        listen(`${prefix}-warmup-started`, () => current.packWarmup()),
        listen(`${prefix}-download-complete`, () => void current.packComplete()),
        listen(
          `${prefix}-download-error`,
          (event) => void current.packError(String(payload(event).error ?? '')),
        ),
      );
    }
    void Promise.all(subscriptions).then(
      () => {
        if (live) void current.start();
      },
      (error: unknown) => console.error('[StartupCheck] Could not subscribe to events:', error),
    );
    return () => {
      live = false;
      for (const subscription of subscriptions)
        void subscription.then(
          (unlisten) => unlisten(),
          () => undefined,
        );
    };
  }, [flow, language, listen]);

  return { view, retry: () => flow.retry() };
}
