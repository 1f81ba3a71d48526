export {
  createNativeSystemPrompt,
  createPromptsApi,
  createTranslationLayerApi,
  type PromptsApi,
  type TranslationLayerApi,
} from './api';
export {
  buildPromptSet,
  needsUpdate,
  parsePromptLibrary,
  parsePromptName,
  PROMPT_KEYS,
  type CachedPrompts,
  type LibraryEntry,
} from './promptSet';
export { createPromptSyncHooks, runPromptSync, type PromptSyncHooks } from './promptSync';
