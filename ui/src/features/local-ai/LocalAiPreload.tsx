import { useEffect, useMemo } from 'react';
import { isCloudEdition } from '../../services/edition';
import { createLocalAiApi, type LocalAiApi } from './api';
import { runPreload } from './runPreload';

export interface LocalAiPreloadProps {
  // False while the sign-in state is still being restored.
  authReady: boolean;
  signedIn: boolean;
  api?: LocalAiApi;
  isOnline?: () => boolean;
  target?: Pick<Window, 'addEventListener' | 'removeEventListener'>;
  log?: Pick<Console, 'log' | 'warn'>;
  cloudEdition?: boolean;
}

// One preload per start of the interface, however often the component mounts.
let preloadStarted = false;

export function resetPreloadForTests(): void {
  preloadStarted = false;
}

// Invisible: tells the native side whether AI work goes to the cloud (signed in and online),
// again on every connection change, and once per start preloads the local models it will need.
export function LocalAiPreload({
  authReady,
  signedIn,
  api: givenApi,
  isOnline = () => navigator.onLine,
  target = window,
  log = console,
  cloudEdition = isCloudEdition,
}: LocalAiPreloadProps) {
  const api = useMemo(() => givenApi ?? createLocalAiApi(), [givenApi]);

  useEffect(() => {
    if (!authReady || cloudEdition) return;
    const report = () => {
      api.setCloudRouteActive(signedIn && isOnline()).catch(() => {});
    };
    report();
    target.addEventListener('online', report);
    target.addEventListener('offline', report);
    return () => {
      target.removeEventListener('online', report);
      target.removeEventListener('offline', report);
    };
    // isOnline, target and log are fixed for the component's life.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [authReady, signedIn, cloudEdition, api]);

  useEffect(() => {
    if (!authReady || cloudEdition || preloadStarted) return;
    preloadStarted = true;
    void runPreload({ api, signedIn, online: isOnline(), log });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [authReady, cloudEdition, api]);

  return null;
}
