import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { Store } from '../../services/store';
import { CURSOR_KEY, FIRST_CURSOR, MeetingSync, PENDING_KEY } from './MeetingSync';

function memoryStore(initial: Record<string, unknown> = {}) {
  const saved: Record<string, unknown> = { ...initial };
  const live: Record<string, unknown> = { ...initial };
  const store = {
    path: 'cloud-sync.json',
    get: async (key: string) => live[key],
    set: async (key: string, value: unknown) => {
      live[key] = value;
    },
    save: async () => {
      Object.assign(saved, live);
    },
  } as unknown as Store;
  return { store, saved };
}

const details = (id: string, isPrivate: boolean) => ({
  id,
  title: `Meeting ${id}`,
  created_at: '2026-01-01T00:00:00+00:00',
  updated_at: '2026-01-02T00:00:00+00:00',
  tags: '["work"]',
  is_private: isPrivate,
  template_id: '',
  speaker_names: { A: '  Ann ', B: ' ' },
  transcripts: [
    { id: 't9', text: 'b', timestamp: '00:02', sequence_id: 9 },
    { id: 't3', text: 'a', timestamp: '00:01', sequence_id: 3, speaker_id: 'A' },
  ],
});

describe('MeetingSync', () => {
  let token: string | null;
  let request: ReturnType<typeof vi.fn>;
  let invoke: ReturnType<typeof vi.fn>;
  let files: ReturnType<typeof memoryStore>;
  let sync: MeetingSync;
  const bodies = () => request.mock.calls.map((call) => call[1].body);

  beforeEach(() => {
    vi.spyOn(console, 'log').mockImplementation(() => {});
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    token = 'token';
    request = vi.fn();
    invoke = vi.fn(async (command: string, args?: Record<string, unknown>) => {
      if (command === 'api_get_meeting')
        return details(String(args?.meetingId), args?.meetingId === 'secret');
      if (command === 'api_get_summary')
        return { status: 'completed', data: { md: 'x' }, revision: 0 };
      if (command === 'api_get_user_notes')
        return { exists: true, content_json: [], updated_at: null };
      if (command === 'cloud_sync_import') return { imported: 1 };
      throw new Error(`unexpected ${command}`);
    });
    files = memoryStore();
    sync = new MeetingSync({
      getAccessToken: () => token,
      request,
      invoke,
      openStore: async () => files.store,
      now: () => new Date('2026-05-01T12:00:00.000Z'),
    });
  });

  it('pulls page after page from the stored cursor', async () => {
    request
      .mockResolvedValueOnce({
        has_more: true,
        server_time: 'T1',
        meetings: [{}],
        transcripts: [{}, {}],
      })
      .mockResolvedValueOnce({ has_more: false, server_time: 'T2', summaries: [{}] });
    await sync.pullMeetingDataFromCloud();
    expect(request.mock.calls.map((call) => call[1].body)).toEqual([
      { since: FIRST_CURSOR },
      { since: 'T1' },
    ]);
    expect(invoke.mock.calls.filter((call) => call[0] === 'cloud_sync_import')).toHaveLength(2);
    expect(files.saved[CURSOR_KEY]).toBe('T2');
    expect(console.log).toHaveBeenCalledWith('[MeetingSync] Pulled 4 items from cloud');
  });

  it('keeps the cursor of the last imported page when page 2 is lost, and none when its import fails', async () => {
    request
      .mockResolvedValueOnce({ has_more: true, server_time: 'T1' })
      .mockRejectedValueOnce(new TypeError('reset'));
    await sync.pullMeetingDataFromCloud();
    expect(files.saved[CURSOR_KEY]).toBe('T1');

    request.mockReset();
    request
      .mockResolvedValueOnce({ has_more: true, server_time: 'T5' })
      .mockResolvedValueOnce({ has_more: false, server_time: 'T6' });
    invoke.mockImplementation(async (command: string) => {
      if (command === 'cloud_sync_import' && request.mock.calls.length === 2)
        throw 'meeting m failed: FK';
      return { imported: 1 };
    });
    await sync.pullMeetingDataFromCloud();
    expect(bodies()[0]).toEqual({ since: 'T1' });
    expect(files.saved[CURSOR_KEY]).toBe('T1');
    expect(console.warn).toHaveBeenCalledWith(
      '[MeetingSync] pullMeetingDataFromCloud failed:',
      'meeting m failed: FK',
    );
  });

  it('a page without server_time leaves the cursor at the run start; signed out nothing is sent', async () => {
    request.mockResolvedValueOnce({ has_more: false });
    await sync.pullMeetingDataFromCloud();
    expect(files.saved[CURSOR_KEY]).toBe('2026-05-01T12:00:00.000Z');
    token = null;
    await sync.pullMeetingDataFromCloud();
    await sync.pushMeetingToCloud('m');
    expect(request).toHaveBeenCalledTimes(1);
  });

  it('pushes a meeting with renumbered segments, summary and notes', async () => {
    request.mockResolvedValue({ accepted: 5 });
    await sync.pushMeetingToCloud('m');
    const body = bodies()[0];
    expect(request.mock.calls.at(0)?.[0]).toBe('/sync/push');
    expect(body.meetings[0]).toMatchObject({
      id: 'm',
      tags: ['work'],
      template_id: null,
      status: 'completed',
      speaker_names: { A: 'Ann' },
    });
    expect(body.transcripts.map((t: { sequence_id: number }) => t.sequence_id)).toEqual([0, 1]);
    expect(body.transcripts[1].speaker_label).toBe('A');
    expect(body.summaries[0].revision).toBe(1);
    expect(body.user_notes[0].id).toBe('m-notes');
    expect(body.folders).toEqual([]);
  });

  it('sends nothing of a private meeting', async () => {
    request.mockResolvedValue({ accepted: 1 });
    await sync.pushMeetingToCloud('secret');
    expect(request).not.toHaveBeenCalled();
  });

  it('keeps failed pushes and sends them at the next session until answered', async () => {
    request.mockRejectedValue(new TypeError('offline'));
    await sync.pushMeetingToCloud('m');
    await sync.pushMeetingToCloud('m2');
    expect(files.saved[PENDING_KEY]).toEqual(['m', 'm2']);

    request.mockReset();
    request.mockResolvedValueOnce({ accepted: 1 }).mockRejectedValueOnce(new TypeError('offline'));
    await sync.retryPendingPushes();
    expect(request.mock.calls.map((call) => call[1].body.meetings[0].id)).toEqual(['m', 'm2']);
    expect(files.saved[PENDING_KEY]).toEqual(['m2']);

    request.mockReset();
    request.mockResolvedValue({ accepted: 1 });
    await sync.retryPendingPushes();
    expect(files.saved[PENDING_KEY]).toEqual([]);
  });
});
