import { afterEach, describe, expect, it, vi } from 'vitest';
import { checkForUpdate, getRecordingState, isUpdateProgress } from './api';

const reply = vi.hoisted(() => ({ value: null as unknown }));
vi.mock('../../services/ipc', () => ({ invoke: () => Promise.resolve(reply.value) }));

afterEach(() => {
  reply.value = null;
});

describe('updater replies', () => {
  it.each([
    [{ available: false, version: null, current_version: '1.5.19' }, true],
    [{ available: true, version: '1.6.0', current_version: '1.5.19' }, true],
    [null, false],
    [{ available: 'yes', version: null, current_version: '1.5.19' }, false],
    [{ available: true, version: '1.6.0' }, false],
  ])('check_for_update %j passes: %s', async (value, passes) => {
    reply.value = value;
    if (passes) await expect(checkForUpdate()).resolves.toEqual(value);
    else await expect(checkForUpdate()).rejects.toBe('check_for_update: unexpected reply');
  });

  it('refuses a recording state it cannot read, which the checker counts as a recording', async () => {
    reply.value = { is_recording: false, is_paused: false };
    await expect(getRecordingState()).resolves.toEqual(reply.value);
    reply.value = { is_recording: false };
    await expect(getRecordingState()).rejects.toBe('get_recording_state: unexpected reply');
  });

  it.each([
    [{ event: 'Progress', content_length: 10, chunk_length: 2, downloaded: 4 }, true],
    [{ event: 'Finished', content_length: null, chunk_length: null, downloaded: null }, true],
    [{ event: 'Done', content_length: null, chunk_length: null, downloaded: null }, false],
    [{ event: 'Progress', content_length: '10', chunk_length: 2, downloaded: 4 }, false],
    ['Progress', false],
  ])('update-progress %j is taken: %s', (payload, taken) => {
    expect(isUpdateProgress(payload)).toBe(taken);
  });
});
