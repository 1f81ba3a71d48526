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
export { SystemPromptsSettings, TranslationSetting } from './PromptSettings';
export {
  createPromptSyncHooks,
  registerPromptSync,
  runPromptSync,
  type PromptSyncHooks,
} from './promptSync';
export { messageOf, type Notices } from './notices';
export { SystemPromptsTab, type SystemPromptsTabProps } from './SystemPromptsTab';
export {
  createHybridSystemPromptService,
  type BackendClient,
  type SystemPromptService,
} from './systemPromptService';
export { TranslationSwitch, type TranslationSwitchProps } from './TranslationSwitch';
