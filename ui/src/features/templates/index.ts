export * from './services';
export { createLocalTemplateService } from './api';
export * from './editor';
export { TemplateManager, type ManagerMode, type TemplateManagerProps } from './TemplateManager';
export { TemplatesTab, TemplatesTabView } from './TemplatesTab';
