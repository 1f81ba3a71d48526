import { beforeEach, describe, expect, it, vi } from 'vitest';
import { CloudApiError } from '../../services/cloudApiError';
import { Transport } from '../../services/transport';
import {
  CloudFolderTwin,
  CloudMeetingTwin,
  HybridFolderService,
  HybridMeetingService,
} from './services';
import { LocalFolderService, LocalMeetingService } from './api';

const row = (id: string, createdAt: string, extra: Record<string, unknown> = {}) => ({
  id,
  title: `Local ${id}`,
  created_at: createdAt,
  is_private: false,
  ...extra,
});

describe('hybrid meeting and folder services', () => {
  let native: Record<string, (args?: Record<string, unknown>) => unknown>;
  let cloudRoutes: Record<string, (options: { method?: string; body?: unknown }) => unknown>;
  let requests: Array<{ path: string; method: string; body?: unknown }>;
  let transport: Transport;
  let marks: boolean[];
  let meetings: HybridMeetingService;
  let folders: HybridFolderService;

  beforeEach(() => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    native = {};
    cloudRoutes = {};
    requests = [];
    marks = [];
    const invoke = vi.fn(async (command: string, args?: Record<string, unknown>) => {
      const handler = native[command];
      if (!handler) throw `no handler for ${command}`;
      return handler(args);
    });
    transport = new Transport({
      edition: 'hybrid',
      isOnline: () => true,
      readLocalPrivacy: async (id) => {
        const record = native.api_get_meeting
          ? (native.api_get_meeting({ meetingId: id }) as { is_private?: boolean })
          : undefined;
        return record?.is_private;
      },
    });
    const client = {
      request: vi.fn(async (path: string, options: { method?: string; body?: unknown } = {}) => {
        const method = options.method ?? 'GET';
        requests.push({ path, method, body: options.body });
        const route = cloudRoutes[`${method} ${path}`];
        if (!route) throw new CloudApiError(404, 'Not Found', 'Not found');
        return route(options);
      }),
    };
    const localMeetings = new LocalMeetingService(invoke, transport);
    meetings = new HybridMeetingService(localMeetings, new CloudMeetingTwin(client), {
      privacy: transport,
      markCloudReachable: (r) => marks.push(r),
      untitled: () => 'Untitled',
    });
    folders = new HybridFolderService(
      new LocalFolderService(invoke),
      new CloudFolderTwin(client, () => 'uuid-1'),
      transport,
    );
  });

  it('lists cloud meetings with local titles and private local meetings', async () => {
    native.api_get_meetings = () => [
      row('done', '2026-01-03', { auto_summary_state: 'completed', title: 'Summarised title' }),
      row('stream', '2026-01-02', { title: 'Live title' }),
      row('secret', '2026-01-04', { is_private: true }),
      row('unpushed', '2026-01-05'),
    ];
    cloudRoutes['GET /meetings'] = () => [
      { id: 'done', title: 'Cloud title', created_at: '2026-01-03', is_private: false },
      { id: 'stream', title: '(streaming)', created_at: '2026-01-02', is_private: false },
      { id: 'orphan', title: '(streaming)', created_at: '2026-01-01', is_private: false },
    ];
    const list = await meetings.list();
    expect(list.map((m) => [m.id, m.title])).toEqual([
      ['secret', 'Local secret'],
      ['done', 'Summarised title'],
      ['stream', 'Live title'],
      ['orphan', 'Untitled'],
    ]);
    expect(marks).toEqual([true]);

    cloudRoutes['GET /meetings'] = () => {
      throw new TypeError('Failed to fetch');
    };
    expect((await meetings.list()).map((m) => m.id)).toEqual([
      'unpushed',
      'secret',
      'done',
      'stream',
    ]);
    expect(marks).toEqual([true, false]);
  });

  it('keeps an unknown meeting on the device until its local record says it may leave', async () => {
    native.api_get_meeting = (args) =>
      args?.meetingId === 'open'
        ? row('open', 'x')
        : row(String(args?.meetingId), 'x', { is_private: true });
    native.api_save_meeting_title = () => null;
    cloudRoutes['PUT /meetings/open'] = () => ({});
    await meetings.saveTitle('hidden', 'New');
    expect(requests).toEqual([]);
    await meetings.saveTitle('open', 'New');
    expect(requests.map((r) => `${r.method} ${r.path}`)).toEqual(['PUT /meetings/open']);
  });

  it('deletes by the 404 rule', async () => {
    let localDeletes = 0;
    native.api_get_meeting = (args) => row(String(args?.meetingId), 'x');
    native.api_delete_meeting = () => {
      localDeletes += 1;
      return null;
    };
    await meetings.delete('local-only');
    expect(localDeletes).toBe(1);
    cloudRoutes['DELETE /meetings/broken'] = () => {
      throw new CloudApiError(500, 'Internal Server Error', 'boom');
    };
    await expect(meetings.delete('broken')).rejects.toThrow('API Error 500: boom');
    expect(localDeletes).toBe(1);
  });

  it('encodes ids as one path segment', async () => {
    native.api_get_meeting = (args) => row(String(args?.meetingId), 'x');
    native.api_delete_meeting = () => null;
    cloudRoutes['DELETE /meetings/a%2F..%2Fadmin%3Fx'] = () => ({});
    await meetings.delete('a/../admin?x');
    expect(requests.at(-1)?.path).toBe('/meetings/a%2F..%2Fadmin%3Fx');
  });

  it('search adds only private local hits', async () => {
    native.api_get_meeting = (args) =>
      row(String(args?.meetingId), 'x', { is_private: args?.meetingId === 'p' });
    native.api_search_transcripts = () => [
      { id: 'p', title: 'P', match_context: 'ctx', timestamp: '[00:01]' },
      { id: 'n', title: 'N', matchContext: 'ctx', timestamp: '[00:02]' },
    ];
    cloudRoutes['GET /meetings/search'] = () => [
      { id: 'c', title: 'C', match_context: 'x', timestamp: '[00:03]' },
    ];
    expect((await meetings.searchTranscripts('q')).map((h) => [h.id, h.matchContext])).toEqual([
      ['c', 'x'],
      ['p', 'ctx'],
    ]);
  });

  it('folders: cloud first, local on 404, merged lists by position', async () => {
    const local: string[] = [];
    native.api_rename_folder = (args) => local.push(`rename ${String(args?.folderId)}`);
    native.api_create_folder = (args) => {
      local.push(`create ${String(args?.id)}`);
      throw 'encountered unexpected or invalid data: A folder with a similar name already exists';
    };
    native.api_get_folders = () => [
      { id: 'l1', name: 'Local', tag: 'local', position: 1, meetingCount: 2 },
      { id: 'shared', name: 'Shared', tag: 'shared', position: 0 },
    ];
    cloudRoutes['GET /folders'] = () => [
      { id: 'shared', name: 'Shared (cloud)', tag: 'shared', position: 2 },
    ];
    cloudRoutes['POST /folders'] = (options) => ({
      ...(options.body as object),
      tag: 'x',
      position: 0,
    });
    expect((await folders.list()).map((f) => f.name)).toEqual(['Local', 'Shared (cloud)']);
    expect((await folders.create('New')).id).toBe('uuid-1');
    await folders.rename('only-local', 'N');
    expect(local).toEqual(['create uuid-1', 'rename only-local']);
  });
});
