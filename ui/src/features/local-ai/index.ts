export { LocalAiPreload, type LocalAiPreloadProps } from './LocalAiPreload';
export { createLocalAiApi, isLocalLlmLoaded, setLlmEngine, type LocalAiApi } from './api';
export { decidePreload, preloadLogLine } from './preloadDecision';
