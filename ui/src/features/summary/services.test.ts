import { describe, expect, it, vi } from 'vitest';

import { Transport } from '../../services/transport';
import { createLocalSummaryService } from './api';
import { createHybridSummaryService } from './services';
import type { SummaryService } from './types';

function fakeService(name: string, fail = false): SummaryService {
  const answer = async () => {
    if (fail) throw new Error(`${name} down`);
    return { status: 'completed', data: { source: name } };
  };
  return {
    get: vi.fn(answer),
    save: vi.fn(answer),
    processTranscript: vi.fn(async () => {
      if (fail) throw new Error(`${name} down`);
      return { message: name, process_id: 'm' };
    }),
    savePreRegenerationSnapshot: vi.fn(async () => {}),
    getPreviousRevision: vi.fn(async () => ({ available: false })),
    getUserNotes: vi.fn(async () => ({ exists: false, content_json: null, updated_at: null })),
    saveUserNotes: vi.fn(async () => ({ updated_at: name })),
  };
}

function hybrid(privateIds: string[], cloudFails = false, cloudAvailable = false) {
  const local = fakeService('local');
  const cloud = fakeService('cloud', cloudFails);
  const routing = { recordRoute: vi.fn(), countFallback: vi.fn() };
  const notifyLocalFallback = vi.fn();
  const service = createHybridSummaryService({
    local,
    cloud,
    isMeetingPrivate: (id) => privateIds.includes(id),
    isCloudAvailable: () => cloudAvailable,
    isCloudEdition: false,
    routing,
    notifyLocalFallback,
  });
  return { service, local, cloud, routing, notifyLocalFallback };
}

describe('HybridSummaryService', () => {
  it('keeps a private meeting on this computer', async () => {
    const { service, cloud, routing } = hybrid(['secret']);
    await service.get('secret');
    await service.processTranscript({ text: 't', model: 'm', modelName: 'n', meetingId: 'secret' });
    await service.savePreRegenerationSnapshot('secret');
    expect(cloud.get).not.toHaveBeenCalled();
    expect(cloud.processTranscript).not.toHaveBeenCalled();
    expect(cloud.savePreRegenerationSnapshot).not.toHaveBeenCalled();
    expect(routing.recordRoute).toHaveBeenCalledWith('summary', 'local', 'meeting is private');
  });

  it('keeps a meeting no read has listed on this computer, as the transport fails closed', async () => {
    const transport = new Transport({ edition: 'hybrid', isOnline: () => true });
    transport.recordMeetingPrivacy([{ id: 'listed', is_private: false }]);
    const local = fakeService('local');
    const cloud = fakeService('cloud');
    const service = createHybridSummaryService({
      local,
      cloud,
      isMeetingPrivate: (id) => transport.isMeetingPrivate(id),
      isCloudAvailable: () => true,
      isCloudEdition: false,
      routing: { recordRoute: vi.fn(), countFallback: vi.fn() },
      notifyLocalFallback: vi.fn(),
    });
    await service.processTranscript({
      text: 't',
      model: 'm',
      modelName: 'n',
      meetingId: 'unknown',
    });
    await service.get('unknown');
    expect(cloud.processTranscript).not.toHaveBeenCalled();
    expect(cloud.get).not.toHaveBeenCalled();
    await service.get('listed');
    expect(cloud.get).toHaveBeenCalledWith('listed');
  });

  it('falls back to local when the backend fails and the cloud is not available', async () => {
    const { service, local, routing, notifyLocalFallback } = hybrid([], true);
    expect((await service.get('open'))?.data).toEqual({ source: 'local' });
    const answer = await service.processTranscript({
      text: 't',
      model: 'm',
      modelName: 'n',
      meetingId: 'open',
    });
    expect(answer.message).toBe('local');
    expect(local.processTranscript).toHaveBeenCalled();
    expect(routing.countFallback).toHaveBeenCalledWith('summary');
    expect(notifyLocalFallback).toHaveBeenCalled();
  });

  it('hands a backend failure to the caller while the cloud is available', async () => {
    const { service, local } = hybrid([], true, true);
    await expect(
      service.processTranscript({ text: 't', model: 'm', modelName: 'n', meetingId: 'open' }),
    ).rejects.toThrow('cloud down');
    expect(local.processTranscript).not.toHaveBeenCalled();
  });
});

describe('LocalSummaryService', () => {
  it('sends the command keys and reads the lecture fields', async () => {
    const invoke = vi.fn(async (command: string) => {
      if (command === 'api_get_summary') {
        return {
          status: 'completed',
          data: { template: 'lecture', lecture_summary_json: { t: 1 } },
        };
      }
      return { message: 'Summary generation started', process_id: 'm' };
    });
    const service = createLocalSummaryService(invoke);
    const summary = await service.get('m');
    expect(summary?.template).toBe('lecture');
    expect(summary?.lectureSummaryJson).toEqual({ t: 1 });
    await service.processTranscript({
      text: 't',
      model: 'tessalune',
      modelName: '',
      meetingId: 'm',
    });
    expect(invoke).toHaveBeenLastCalledWith('api_process_transcript', {
      text: 't',
      model: 'tessalune',
      modelName: '',
      meetingId: 'm',
      chunkSize: 40000,
      overlap: 1000,
      customPrompt: '',
      templateId: '',
      userNotesMarkdown: '',
    });
  });
});
