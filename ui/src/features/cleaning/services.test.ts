import { describe, expect, it, vi } from 'vitest';

import { createHybridCleaningService, type CleaningService } from './services';

function fake(name: string, fail = false): CleaningService {
  const run = async () => {
    if (fail) throw new Error(`${name} down`);
  };
  return {
    getConfig: vi.fn(async () => {
      await run();
      return {
        enabled: true,
        model_name: name,
        batch_size: 5,
        batch_timeout_seconds: 15,
        dictionary: [],
        context_prompt: '',
      };
    }),
    saveConfig: vi.fn(run),
    cleanBatch: vi.fn(async () => {
      await run();
      return [{ index: 0, cleaned_text: name }];
    }),
    updateCleanedText: vi.fn(run),
    recleanMeeting: vi.fn(async () => {
      await run();
      return 1;
    }),
  };
}

const request = {
  segments: [{ index: 0, text: 'x' }],
  dictionary: null,
  prior_context: null,
  model_name: null,
  system_prompt: null,
  language: null,
};

describe('HybridCleaningService', () => {
  it('keeps private and meeting-less batches local, without the meeting id', async () => {
    const local = fake('local');
    const cloud = fake('cloud');
    const service = createHybridCleaningService({
      local,
      cloud,
      isMeetingPrivate: (id) => id === 'secret',
    });
    await service.cleanBatch(request, 'secret');
    await service.cleanBatch(request);
    expect(cloud.cleanBatch).not.toHaveBeenCalled();
    expect(local.cleanBatch).toHaveBeenCalledWith(request);
    expect((await service.cleanBatch(request, 'open'))[0]?.cleaned_text).toBe('cloud');
  });

  it('falls back to local when the backend fails', async () => {
    const local = fake('local');
    const service = createHybridCleaningService({
      local,
      cloud: fake('cloud', true),
      isMeetingPrivate: () => false,
    });
    expect((await service.getConfig()).model_name).toBe('local');
    await service.cleanBatch(request, 'open');
    expect(local.cleanBatch).toHaveBeenCalledWith(request);
  });
});
