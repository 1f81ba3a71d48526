// What loads with a page that is itself loaded on first visit; the start-up bundle never
// imports this face, so its styles stay out of the start-up sheet.
export { AskMurnaPanel, type AskMurnaPanelProps } from './AskMurnaPanel';
export { SafeMarkdown, renderMarkdown, safeHref } from './SafeMarkdown';
export { SuggestedNotesDialog, type SuggestedNotesDialogProps } from './SuggestedNotesDialog';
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
