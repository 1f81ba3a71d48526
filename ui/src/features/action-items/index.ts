// The action-items feature for the frame to mount: the provider at the root (it also fills the
// notification centre's briefing cache), the review sheet once beside it, the page, and the
// pieces other screens place: the home column, the General tab's briefing card, the meeting
// header's count and the summary panel's tab.
export {
  ActionItemsProvider,
  useActionItemsContext,
  type ActionItemsValue,
} from './ActionItemsProvider';
export { ReviewSheet } from './meeting/ReviewSheet';
export { BriefingContent } from './briefing/BriefingCard';
export { BriefingModeCard } from './briefing/BriefingModeCard';
export { DashboardActionItems } from './page/DashboardActionItems';
export {
  ActionItemsMeetingSheet,
  MeetingActionItemsCount,
  useActionItemsTab,
  type ActionItemsTab,
} from './meeting/MeetingActionItems';
export { countBadge } from './listing';
export { actionItemService } from './service/services';
export { createLocalActionItemService } from './api';
export { createCloudActionItemService } from './service/cloudApi';
export { createHybridActionItemService, type HybridActionItemService } from './service/hybrid';
export type { ActionItem, ActionItemService, DailyBriefing, ReviewBatch } from './types';
