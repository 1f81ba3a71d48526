import type { CloudClient } from '../../services/cloudClient';
import type { Invoke } from '../../services/ipc';

export type SectionFormat = 'auto' | 'prose' | 'table' | 'list' | 'string';

export interface TemplateSection {
  id: string;
  title: string;
  instruction: string;
  format: SectionFormat | string;
  itemFormat?: string;
  exampleItemFormat?: string;
}

export interface Template {
  name: string;
  description: string;
  sections: TemplateSection[];
}

// One library entry (template_list_all).
export interface TemplateInfo {
  id: string;
  name: string;
  description: string;
  isBuiltin: boolean;
  isFavorite: boolean;
  source: 'Default' | 'Custom';
  createdAt: string;
}

// One catalogue entry (api_list_templates).
export interface CatalogueEntry {
  id: string;
  name: string;
  description: string;
}

export interface TemplateDetails extends CatalogueEntry {
  sections: string[];
}

export interface TemplateService {
  listAll(): Promise<TemplateInfo[]>;
  get(templateId: string): Promise<Template>;
  create(template: Template): Promise<string>;
  update(templateId: string, template: Template): Promise<void>;
  delete(templateId: string): Promise<void>;
  setFavorite(templateId: string, isFavorite: boolean): Promise<void>;
  listBuiltIn(): Promise<CatalogueEntry[]>;
  getBuiltInDetails(templateId: string): Promise<TemplateDetails>;
  validate(templateJson: string): Promise<string>;
}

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

// The same over the backend's REST API (cloud transport mode).
export function createCloudTemplateService(client: Pick<CloudClient, 'request'>): TemplateService {
  const path = (id: string) => `/templates/${encodeURIComponent(id)}`;
  return {
    listAll: async () => (await client.request<TemplateInfo[]>('/templates')) ?? [],
    get: async (templateId) => (await client.request<Template>(path(templateId)))!,
    create: async (template) => {
      const answer = await client.request<{ id: string }>('/templates', {
        method: 'POST',
        body: template,
      });
      return answer?.id ?? '';
    },
    update: async (templateId, template) => {
      await client.request(path(templateId), { method: 'PUT', body: template });
    },
    delete: async (templateId) => {
      await client.request(path(templateId), { method: 'DELETE' });
    },
    setFavorite: async (templateId, isFavorite) => {
      await client.request(path(templateId), { method: 'PUT', body: { is_favorite: isFavorite } });
    },
    listBuiltIn: async () =>
      (await client.request<CatalogueEntry[]>('/templates', { params: { builtin: true } })) ?? [],
    getBuiltInDetails: async (templateId) =>
      (await client.request<TemplateDetails>(path(templateId)))!,
    validate: async () => {
      console.warn('TemplateService.validate is not available in cloud mode');
      return 'Unknown';
    },
  };
}
