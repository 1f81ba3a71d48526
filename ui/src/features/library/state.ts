// The sidebar's pure rules: entries made from service records, the tree and its filter, the
// folder cache moves and the row status pill.

import type { Folder, MeetingListItem, SearchHit } from './records';

export interface SidebarMeeting {
  id: string;
  title: string;
  created_at: string;
  duration_seconds?: number;
  status?: string;
  auto_summary_state?: string;
  transcript_count: number;
  is_private: boolean;
}

export interface SidebarFolder {
  id: string;
  name: string;
  tag: string;
  position: number;
  color?: string;
  meetingCount?: number;
}

export interface SidebarItem {
  id: string;
  title: string;
  type: 'folder' | 'file';
  children?: SidebarItem[];
}

export type FolderCache = Record<string, SidebarMeeting[]>;

export function cleanTitle(title: string): string {
  return title
    .replaceAll('**', '')
    .replace(/[*[\]]/gu, '')
    .replace(/^ai-generated title:\s*/iu, '')
    .replace(/^title:\s*/iu, '')
    .trim();
}

export function toSidebarMeeting(item: MeetingListItem): SidebarMeeting {
  const entry: SidebarMeeting = {
    id: item.id,
    title: cleanTitle(item.title),
    created_at: item.createdAt,
    transcript_count: item.transcriptCount,
    is_private: item.isPrivate,
  };
  if (item.durationSeconds !== null) entry.duration_seconds = item.durationSeconds;
  if (item.status !== null) entry.status = item.status;
  if (item.autoSummaryState !== null) entry.auto_summary_state = item.autoSummaryState;
  return entry;
}

export function toSidebarFolder(folder: Folder): SidebarFolder {
  const entry: SidebarFolder = {
    id: folder.id,
    name: folder.name,
    tag: folder.tag,
    position: folder.position,
  };
  if (folder.color !== null) entry.color = folder.color;
  if (folder.meetingCount !== undefined) entry.meetingCount = folder.meetingCount;
  return entry;
}

export function buildSidebarItems(meetings: SidebarMeeting[], title: string): SidebarItem[] {
  return [
    {
      id: 'meetings',
      title,
      type: 'folder',
      children: meetings.map((m) => ({ id: m.id, title: m.title, type: 'file' })),
    },
  ];
}

// Local folders folded in by id, then ordered by position.
export function mergeFolders(folders: SidebarFolder[], local: SidebarFolder[]): SidebarFolder[] {
  const byId = new Map(folders.map((f) => [f.id, f]));
  for (const folder of local) byId.set(folder.id, folder);
  return [...byId.values()]
    .map((f, i) => ({ f, i }))
    .sort((a, b) => a.f.position - b.f.position || a.i - b.i)
    .map((e) => e.f);
}

// The first folder, in list order, whose cached meetings hold the meeting.
export function folderOf(
  folders: SidebarFolder[],
  cache: FolderCache,
  meetingId: string,
): SidebarFolder | null {
  return folders.find((f) => cache[f.id]?.some((m) => m.id === meetingId)) ?? null;
}

// The cache after a successful move; `from` and `entry` are taken before the service call.
export function moveInCache(
  cache: FolderCache,
  meetingId: string,
  from: string | null,
  to: string | null,
  entry: SidebarMeeting | null,
): FolderCache {
  const next = { ...cache };
  if (from && next[from]) next[from] = next[from].filter((m) => m.id !== meetingId);
  if (to && entry) {
    const target = next[to] ?? [];
    if (!target.some((m) => m.id === meetingId)) next[to] = [...target, entry];
    else next[to] = target;
  }
  return next;
}

export function renameInCache(cache: FolderCache, meetingId: string, title: string): FolderCache {
  const id = Object.keys(cache).find((key) => cache[key]?.some((m) => m.id === meetingId));
  if (!id) return cache;
  return {
    ...cache,
    [id]: (cache[id] ?? []).map((m) => (m.id === meetingId ? { ...m, title } : m)),
  };
}

export function removeFromCache(cache: FolderCache, meetingId: string): FolderCache {
  return Object.fromEntries(
    Object.entries(cache).map(([id, list]) => [id, list.filter((m) => m.id !== meetingId)]),
  );
}

// The count reported when a folder is selected: its cached list, else its meeting count.
export function selectedFolderCount(folder: SidebarFolder | undefined, cached?: SidebarMeeting[]) {
  if (cached && cached.length > 0) return cached.length;
  return folder?.meetingCount ?? 0;
}

// The tree shown for a search text: by result ids or title, ignoring case.
export function filterTree(
  items: SidebarItem[],
  searchText: string,
  results: SearchHit[],
): SidebarItem[] {
  if (!searchText.trim()) return items;
  const needle = searchText.toLowerCase();
  const ids = new Set(results.map((r) => r.id));
  const keep = (item: SidebarItem) =>
    (results.length > 0 && ids.has(item.id)) || item.title.toLowerCase().includes(needle);
  return items
    .map((item) =>
      item.type === 'folder' ? { ...item, children: (item.children ?? []).filter(keep) } : item,
    )
    .filter((item) => item.type === 'folder' || keep(item));
}

export const STATUS_PILL_KEYS: Record<string, string> = {
  recording: 'meetingStatus.recording',
  paused: 'meetingStatus.paused',
  processing: 'meetingStatus.processing',
  generating_summary: 'meetingStatus.generating',
  ready: 'meetingStatus.ready',
  interrupted: 'meetingStatus.incomplete',
  error: 'meetingStatus.error',
};

// The row's status: the recording holder's, else an unfinished stored recording.
export function rowStatus(holderStatus: string | undefined, stored: string | undefined) {
  if (holderStatus) return holderStatus;
  if (stored === 'recording' || stored === 'interrupted') return 'interrupted';
  return undefined;
}

export const FOLDER_COLOURS = [
  'red',
  'orange',
  'amber',
  'yellow',
  'green',
  'blue',
  'purple',
  'pink',
  'gray',
] as const;
export type FolderColour = (typeof FOLDER_COLOURS)[number];

export const folderColour = (color: string | undefined | null): FolderColour =>
  (FOLDER_COLOURS as readonly string[]).includes(color ?? '') ? (color as FolderColour) : 'amber';
