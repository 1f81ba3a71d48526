import type { Invoke } from '../../services/ipc';
import type {
  CatalogueEntry,
  Template,
  TemplateDetails,
  TemplateInfo,
  TemplateService,
} from './services';

export type { Template };

// The template library and catalogue on native commands.
export function createLocalTemplateService(invoke: Invoke): TemplateService {
  return {
    listAll: async () => (await invoke('template_list_all')) as TemplateInfo[],
    get: async (templateId) => (await invoke('template_get', { templateId })) as Template,
    create: async (template) => (await invoke('template_create', { template })) as string,
    update: async (templateId, template) => {
      await invoke('template_update', { templateId, template });
    },
    delete: async (templateId) => {
      await invoke('template_delete', { templateId });
    },
    setFavorite: async (templateId, isFavorite) => {
      await invoke('template_set_favorite', { templateId, isFavorite });
    },
    listBuiltIn: async () => (await invoke('api_list_templates')) as CatalogueEntry[],
    getBuiltInDetails: async (templateId) =>
      (await invoke('api_get_template_details', { templateId })) as TemplateDetails,
    validate: async (templateJson) =>
      (await invoke('api_validate_template', { templateJson })) as string,
  };
}
