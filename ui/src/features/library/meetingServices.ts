import { cloud, markBackendHealth } from '../../services/cloud';
import { invoke } from '../../services/ipc';
import { getTransportMode, transport } from '../../services/transport';
import {
  CloudFolderTwin,
  CloudMeetingTwin,
  HybridFolderService,
  HybridMeetingService,
} from './services';
import { LocalFolderService, LocalMeetingService } from './api';

let made: {
  localMeetings: LocalMeetingService;
  localFolders: LocalFolderService;
  hybridMeetings: HybridMeetingService;
  hybridFolders: HybridFolderService;
} | null = null;

function services() {
  if (!made) {
    const client = cloud().cloudClient;
    const localMeetings = new LocalMeetingService(invoke, transport);
    const localFolders = new LocalFolderService(invoke);
    made = {
      localMeetings,
      localFolders,
      hybridMeetings: new HybridMeetingService(localMeetings, new CloudMeetingTwin(client), {
        privacy: transport,
        markCloudReachable: markBackendHealth,
        untitled: () => 'Untitled',
      }),
      hybridFolders: new HybridFolderService(localFolders, new CloudFolderTwin(client), transport),
    };
  }
  return made;
}

// The local services, whatever the mode (meeting page reads, recording control, sync).
export const localMeetingService = () => services().localMeetings;
export const localFolderService = () => services().localFolders;

// The services of the current transport mode, read afresh at every call.
export function getMeetingServices() {
  const all = services();
  return getTransportMode() === 'cloud'
    ? { meetings: all.hybridMeetings, folders: all.hybridFolders }
    : { meetings: all.localMeetings, folders: all.localFolders };
}
