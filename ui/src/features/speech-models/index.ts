export * from './api';
export * from './status';
export * from './packPanel';
export * from './modelManager';
export { ParakeetModelManager, type ParakeetModelManagerProps } from './ParakeetModelManager';
export { LanguagePackPanel, type LanguagePackPanelProps } from './LanguagePackPanel';
