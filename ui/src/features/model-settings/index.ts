export { getStoredModelConfig, MODEL_CONFIG_UPDATED, type ModelConfig } from './api';
export { SummaryModelSettings } from './SummaryModelSettings';
export { useModelConfig, subscribeToModelConfig, type ModelConfigSource } from './useModelConfig';
