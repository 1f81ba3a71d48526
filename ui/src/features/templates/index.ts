export * from './services';
export * from './editor';
export { ConfirmDialog } from './ConfirmDialog';
export { TemplateManager, type ManagerMode, type TemplateManagerProps } from './TemplateManager';
export { TemplatesTab, TemplatesTabView } from './TemplatesTab';
