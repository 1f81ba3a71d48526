// The action-items feature for the frame to mount: the provider at the root (it also fills the
// notification centre's briefing cache), the review sheet once beside it, and the services.
//   <ActionItemsProvider service={hybrid} listen={listen} navigate={navigate}>
//     <ReviewSheet />
//     ...
//   </ActionItemsProvider>
export {
  ActionItemsProvider,
  useActionItemsContext,
  type ActionItemsValue,
} from './ActionItemsProvider';
export { ReviewSheet } from './ReviewSheet';
export { createLocalActionItemService } from './api';
export { createCloudActionItemService } from './cloudApi';
export { createHybridActionItemService, type HybridActionItemService } from './hybrid';
export type { ActionItem, ActionItemService, DailyBriefing, ReviewBatch } from './types';
