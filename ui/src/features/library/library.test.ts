import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Folder, MeetingListItem } from './records';
import { SidebarLibrary, type LibraryFolderService } from './library';

const item = (id: string, title = id): MeetingListItem => ({
  id,
  title,
  createdAt: '2026-12-16T10:00:00Z',
  durationSeconds: null,
  status: null,
  autoSummaryState: null,
  transcriptCount: 1,
  isPrivate: true,
  transcriptionMode: null,
});
const folder = (id: string, position: number, extra: Partial<Folder> = {}): Folder => ({
  id,
  name: id.toUpperCase(),
  tag: id,
  position,
  color: null,
  ...extra,
});

function setup() {
  const world = {
    meetings: [] as MeetingListItem[],
    folders: [] as Folder[],
    byFolder: {} as Record<string, MeetingListItem[]>,
    listCalls: 0,
    failCreate: '' as string,
  };
  const toasts: string[] = [];
  const tracked: Array<[string, Record<string, string>]> = [];
  const folders: LibraryFolderService = {
    list: async () => world.folders,
    create: async (name, color) => {
      if (world.failCreate) throw new Error(world.failCreate);
      const made = folder(name.toLowerCase(), world.folders.length + 1, { color: color ?? null });
      world.folders.push(made);
      return made;
    },
    rename: async () => {},
    updateColor: async () => {},
    delete: async () => {},
    moveMeeting: async (meetingId, folderId) => {
      for (const rows of Object.values(world.byFolder)) {
        const at = rows.findIndex((m) => m.id === meetingId);
        if (at >= 0) rows.splice(at, 1);
      }
      if (folderId) (world.byFolder[folderId] ??= []).push(item(meetingId));
    },
    getMeetings: async (id) => [...(world.byFolder[id] ?? [])],
    reorder: async () => {},
  };
  const library = new SidebarLibrary({
    services: () => ({
      meetings: {
        list: async () => {
          world.listCalls += 1;
          return world.meetings;
        },
        searchTranscripts: async () => [],
      },
      folders,
    }),
    localFolders: () => folders,
    toast: { success: (t) => toasts.push(t), error: (t) => toasts.push(`error: ${t}`) },
    t: (key, options) => (options?.name ? `${key} "${options.name}"` : key),
    track: (event, props) => tracked.push([event, props]),
    setTimeout: (cb, ms) => setTimeout(cb, ms),
    clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
  });
  return { library, world, toasts, tracked };
}

describe('SidebarLibrary', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('retries an empty list after 2, 4 and 8 seconds, and stops once meetings arrive', async () => {
    const { library, world } = setup();
    await library.start();
    expect(world.listCalls).toBe(1);
    await vi.advanceTimersByTimeAsync(1999);
    expect(world.listCalls).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(world.listCalls).toBe(2);
    world.meetings = [item('m-1', '**Title:** Kickoff')];
    await vi.advanceTimersByTimeAsync(4000);
    expect(world.listCalls).toBe(3);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(world.listCalls).toBe(3);
    expect(library.state.meetings.map((m) => m.title)).toEqual(['Kickoff']);
  });

  it('keeps the previous list when a reload fails', async () => {
    const { library, world, tracked } = setup();
    world.meetings = [item('m-1')];
    await library.refetchMeetings();
    world.meetings = null as unknown as MeetingListItem[];
    await library.refetchMeetings();
    expect(library.state.meetings.map((m) => m.id)).toEqual(['m-1']);
    expect(tracked.at(-1)?.[1].success).toBe('false');
  });

  it('answers null with the similar-name toast when a folder name collides', async () => {
    const { library, world, toasts } = setup();
    world.failCreate = 'A folder with a similar name already exists: work';
    expect(await library.createFolder('Work')).toBeNull();
    expect(toasts).toEqual(['error: folders.similarName']);
    world.failCreate = '';
    const made = await library.createFolder('Home');
    expect(made?.id).toBe('home');
    expect(toasts.at(-1)).toBe('folders.created "Home"');
    expect(library.state.folders.map((f) => f.id)).toEqual(['home']);
  });

  it('moves cached entries between folders, taking an unfiled one from the meeting list', async () => {
    const { library, world, tracked } = setup();
    world.meetings = [item('m-1'), item('m-2')];
    world.folders = [folder('a', 1), folder('b', 2)];
    world.byFolder = { a: [item('m-1')], b: [] };
    await library.start();
    expect(await library.moveMeetingToFolder('m-1', 'b')).toBe(true);
    expect(library.state.folderMeetings['a']).toEqual([]);
    expect(library.state.folderMeetings['b']?.map((m) => m.id)).toEqual(['m-1']);
    expect(tracked.at(-1)).toEqual([
      'meeting_moved_to_folder',
      { meeting_id: 'm-1', folder_id: 'b', from_folder_id: 'a' },
    ]);
    await library.moveMeetingToFolder('m-2', 'a');
    expect(library.state.folderMeetings['a']?.map((m) => m.id)).toEqual(['m-2']);
    await library.moveMeetingToFolder('m-1', null);
    expect(library.state.folderMeetings['b']).toEqual([]);
    expect(library.getMeetingFolder('m-2')?.id).toBe('a');
  });

  it('keeps cached folder lists after a cloud import and fills only new folders', async () => {
    const { library, world } = setup();
    world.folders = [folder('a', 1)];
    world.byFolder = { a: [item('m-1')] };
    await library.start();
    world.byFolder = { a: [item('m-9')], c: [item('m-3')] };
    world.folders = [folder('a', 1), folder('c', 2)];
    await library.cloudSyncImported();
    expect(library.state.folderMeetings['a']?.map((m) => m.id)).toEqual(['m-1']);
    expect(library.state.folderMeetings['c']?.map((m) => m.id)).toEqual(['m-3']);
  });

  it('reports the folder’s meeting count on selection when its cache is empty', async () => {
    const { library, world, tracked } = setup();
    world.folders = [folder('a', 1, { meetingCount: 4 })];
    await library.refetchFolders();
    library.setSelectedFolderId('a');
    expect(tracked.at(-1)).toEqual(['folder_selected', { folder_id: 'a', meetings_count: '4' }]);
  });

  it('puts a started recording first unless it is listed, and ignores an incomplete payload', async () => {
    const { library, world } = setup();
    world.meetings = [item('m-1')];
    await library.refetchMeetings();
    library.recordingStarted({ meeting_id: 'm-1', meeting_title: 'again' });
    library.recordingStarted({ meeting_id: 'm-2' });
    library.recordingStarted({ meeting_id: 'm-3', meeting_title: 'Live' });
    expect(library.state.meetings.map((m) => [m.id, m.title])).toEqual([
      ['m-3', 'Live'],
      ['m-1', 'm-1'],
    ]);
  });
});
