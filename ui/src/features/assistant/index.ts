export {
  createCloudRagService,
  createHybridRagService,
  createLocalRagService,
  responseFromWire,
  sourceFromWire,
  type BackendRequest,
  type HybridRagDeps,
  type RagService,
} from './hybridRagService';
export {
  conversationHistory,
  displayFence,
  filterSlashCommands,
  lastAssistantResponseType,
  loadHistory,
  relevancePercent,
  saveHistory,
  sourceExcerpt,
  sourceWindow,
  SLASH_COMMANDS,
  type SlashCommand,
} from './chat';
export { SafeMarkdown, renderMarkdown, safeHref } from './SafeMarkdown';
export type * from './types';
