import { describe, expect, it, vi } from 'vitest';

import { createLocalTemplateService } from './api';
import { createCloudTemplateService } from './services';

describe('TemplateService', () => {
  it('sends exactly the command keys', async () => {
    const invoke = vi.fn(async () => 'custom_x');
    const service = createLocalTemplateService(invoke);
    const template = { name: 'N', description: 'D', sections: [] };
    await service.create(template);
    await service.update('custom_x', template);
    await service.setFavorite('custom_x', true);
    await service.validate('{}');
    expect(invoke.mock.calls).toEqual([
      ['template_create', { template }],
      ['template_update', { templateId: 'custom_x', template }],
      ['template_set_favorite', { templateId: 'custom_x', isFavorite: true }],
      ['api_validate_template', { templateJson: '{}' }],
    ]);
  });

  it('maps the cloud twin onto REST routes', async () => {
    const request = vi.fn(async () => ({ id: 'new-id' }));
    const service = createCloudTemplateService({ request } as never);
    expect(await service.create({ name: 'N', description: 'D', sections: [] })).toBe('new-id');
    await service.setFavorite('a/b', false);
    await service.listBuiltIn();
    expect(request.mock.calls[1]).toEqual([
      '/templates/a%2Fb',
      { method: 'PUT', body: { is_favorite: false } },
    ]);
    expect(request.mock.calls[2]).toEqual(['/templates', { params: { builtin: true } }]);
    expect(await service.validate('{}')).toBe('Unknown');
  });
});
