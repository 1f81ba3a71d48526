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
export { AskMurnaPanel, type AskMurnaPanelProps } from './AskMurnaPanel';
export { SafeMarkdown, renderMarkdown, safeHref } from './SafeMarkdown';
export { SuggestedNotesDialog, type SuggestedNotesDialogProps } from './SuggestedNotesDialog';
export type * from './types';
export { autoIndexMeeting, reindexAfterRename } from './indexing';
export { pageRagService } from './pageService';
