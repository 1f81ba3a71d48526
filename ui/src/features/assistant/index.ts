export {
  createCloudRagService,
  createHybridRagService,
  responseFromWire,
  sourceFromWire,
  type BackendRequest,
  type HybridRagDeps,
  type RagService,
} from './hybridRagService';
export type * from './types';
export { autoIndexMeeting, reindexAfterRename } from './indexing';
export { pageRagService } from './pageService';
export { createLocalRagService } from './api';
