import { registerAuthHooks } from '../../../session/auth/hooks';
import { cloud } from '../../../services/cloud';
import { invoke } from '../../../services/ipc';
import { load } from '../../../services/store';
import { SCHOOL_SYNC_STORE, SchoolSync } from './schoolSync';

let made: SchoolSync | null = null;

// The page's school sync, made on first use from the cloud services.
export function getSchoolSync(): SchoolSync {
  if (!made) {
    const services = cloud();
    made = new SchoolSync({
      isSignedIn: () => Boolean(services.tokenStore.getAccessToken()),
      request: (path, options) => services.cloudClient.request(path, options),
      invoke,
      openStore: () => load(SCHOOL_SYNC_STORE),
      now: () => new Date(),
      setTimer: (fn, ms) => setTimeout(fn, ms),
      clearTimer: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
      log: console,
    });
  }
  return made;
}

export const scheduleSchoolPush = () => getSchoolSync().scheduleSchoolPush();

// Fills the sign-in state's school entries: a pull at restore and after sign-in, the first full
// push after sign-in, and the flush, cancel and cursor reset around a sign-out (the sign-in state
// runs the native wipe between them).
export function installSchoolSync(): void {
  registerAuthHooks({
    pullSchool: () => getSchoolSync().runSchoolPull(),
    pushSchoolInitial: () => getSchoolSync().runInitialSchoolPush(),
    flushSchoolBeforeSignOut: () => getSchoolSync().pushSchoolDataToCloud(),
    cancelSchoolPush: () => getSchoolSync().cancelScheduledSchoolPush(),
    resetSchoolCursors: () => getSchoolSync().resetSchoolSyncCursors(),
  });
}
