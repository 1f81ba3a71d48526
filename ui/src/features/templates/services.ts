import type { CloudClient } from '../../services/cloudClient';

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
