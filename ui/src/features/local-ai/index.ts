export { LocalAiPreload, type LocalAiPreloadProps } from './LocalAiPreload';
export { createLocalAiApi, type LocalAiApi } from './api';
export { decidePreload, normalizeLanguage, preloadLogLine } from './preloadDecision';
