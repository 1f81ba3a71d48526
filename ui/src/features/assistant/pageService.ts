import { cloud } from '../../services/cloud';
import { invoke } from '../../services/ipc';
import { isCloudAvailable, transport } from '../../services/transport';
import { createHybridRagService, type RagService } from './hybridRagService';

let made: RagService | null = null;

// The page's assistant service: the route is chosen per call from the transport's facts.
export function pageRagService(): RagService {
  made ??= createHybridRagService({
    invoke,
    cloud: cloud().cloudClient,
    isMeetingPrivate: (meetingId) => transport.isMeetingPrivate(meetingId),
    isCloudAvailable,
  });
  return made;
}
