import { registerAuthHooks } from '../../app/auth/hooks';
import { cloud } from '../../services/cloud';
import { invoke } from '../../services/ipc';
import { load } from '../../services/store';
import { MeetingSync, SYNC_STORE } from './MeetingSync';

export { MeetingSync } from './MeetingSync';

let meetingSync: MeetingSync | null = null;

// The page's meeting sync, made on first use from the cloud services.
export function getMeetingSync(): MeetingSync {
  if (!meetingSync) {
    const services = cloud();
    meetingSync = new MeetingSync({
      getAccessToken: () => services.tokenStore.getAccessToken(),
      request: (path, options) => services.cloudClient.request(path, options),
      invoke,
      openStore: () => load(SYNC_STORE),
      now: () => new Date(),
    });
  }
  return meetingSync;
}

export const pushMeetingToCloud = (meetingId: string) =>
  getMeetingSync().pushMeetingToCloud(meetingId);

// Fills the sign-in state's meeting-sync entries: at each new session the local folders go
// up, then pushes that got no answer earlier are repeated and the cloud's changes come down;
// before a sign-out everything not private is flushed.
export function installMeetingSync(): void {
  registerAuthHooks({
    pushLocalFolders: () => getMeetingSync().pushLocalFoldersToCloud(),
    pullCloudMeetings: async () => {
      await getMeetingSync().retryPendingPushes();
      await getMeetingSync().pullMeetingDataFromCloud();
    },
    flushMeetingsBeforeSignOut: () => getMeetingSync().pushAllDataToCloud(),
  });
}
