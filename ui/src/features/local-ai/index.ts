export { LocalAiPreload, type LocalAiPreloadProps } from './LocalAiPreload';
export { createLocalAiApi, type LocalAiApi } from './api';
export { decidePreload, preloadLogLine } from './preloadDecision';
