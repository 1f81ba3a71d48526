export * from './services';
export * from './editor';
export { TemplateManager, type ManagerMode, type TemplateManagerProps } from './TemplateManager';
export { TemplatesTab, TemplatesTabView } from './TemplatesTab';
