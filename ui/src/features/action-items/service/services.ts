import { cloud } from '../../../services/cloud';
import { invoke } from '../../../services/ipc';
import { getTransportMode, isCloudAvailable, transport } from '../../../services/transport';
import { createLocalActionItemService } from '../api';
import { createCloudActionItemService } from './cloudApi';
import { createHybridActionItemService, type HybridActionItemService } from './hybrid';
import type { ActionItemService } from '../types';

let made: { local: ActionItemService; hybrid: HybridActionItemService } | null = null;

function services() {
  if (!made) {
    const local = createLocalActionItemService(invoke);
    made = {
      local,
      hybrid: createHybridActionItemService({
        local,
        cloud: createCloudActionItemService(cloud().cloudClient),
        isMeetingPrivate: (id) => transport.isMeetingPrivate(id),
        isCloudAvailable,
      }),
    };
  }
  return made;
}

const current = (): ActionItemService =>
  getTransportMode() === 'cloud' ? services().hybrid : services().local;

// The one service the screens use: the hybrid one while the transport is "cloud", the native
// commands otherwise, chosen afresh at every call.
export const actionItemService: ActionItemService = {
  add: (input) => current().add(input),
  getAll: () => current().getAll(),
  getByMeeting: (meetingId) => current().getByMeeting(meetingId),
  getOpenCount: () => current().getOpenCount(),
  toggleCompleted: (itemId) => current().toggleCompleted(itemId),
  toggleFlagged: (itemId) => current().toggleFlagged(itemId),
  setPriority: (itemId, priority) => current().setPriority(itemId, priority),
  setDueDate: (itemId, dueDate) => current().setDueDate(itemId, dueDate),
  delete: (itemId) => current().delete(itemId),
  extract: (meetingId) => current().extract(meetingId),
  scan: (meetingId) => current().scan(meetingId),
  acceptReviewed: (input) => current().acceptReviewed(input),
  getExtractedCount: (meetingId) => current().getExtractedCount(meetingId),
  generateBriefing: (mode) => current().generateBriefing(mode),
  generateDailyBriefing: (mode) => current().generateDailyBriefing(mode),
  getBriefingMode: () => current().getBriefingMode(),
  setBriefingMode: (mode) => current().setBriefingMode(mode),
  bulkComplete: (itemIds) => current().bulkComplete(itemIds),
  bulkDelete: (itemIds) => current().bulkDelete(itemIds),
};
