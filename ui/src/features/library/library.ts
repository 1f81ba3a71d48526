// The meeting library's share of the sidebar state: the meeting list with its start-up retries,
// folders with their meeting cache and selection, and the transcript search. Every operation
// goes through the services of the current transport mode, read afresh at each call; only the
// local folder merge always uses the local folder service. Failures keep the previous state.
// Thread-safety: the page's event loop only.

import type { Folder, MeetingListItem, SearchHit } from './records';
import { LatestSearch } from './latestSearch';
import {
  folderOf,
  mergeFolders,
  moveInCache,
  removeFromCache,
  renameInCache,
  selectedFolderCount,
  toSidebarFolder,
  toSidebarMeeting,
  type FolderCache,
  type SidebarFolder,
  type SidebarMeeting,
} from './state';

export const RETRY_DELAYS_MS = [2000, 4000, 8000] as const;

export interface LibraryMeetingService {
  list(): Promise<MeetingListItem[]>;
  searchTranscripts(query: string): Promise<SearchHit[]>;
}

export interface LibraryFolderService {
  list(): Promise<Folder[]>;
  create(name: string, color?: string): Promise<Folder>;
  rename(folderId: string, name: string): Promise<void>;
  updateColor(folderId: string, color: string): Promise<void>;
  delete(folderId: string): Promise<void>;
  moveMeeting(meetingId: string, folderId: string | null): Promise<void>;
  getMeetings(folderId: string): Promise<MeetingListItem[]>;
  reorder(folderIds: string[]): Promise<void>;
  getMeetingsForFolders?(folderIds: string[]): Promise<Record<string, MeetingListItem[]>>;
}

export interface LibraryDeps {
  services(): { meetings: LibraryMeetingService; folders: LibraryFolderService };
  localFolders(): LibraryFolderService;
  toast: { success(text: string): void; error(text: string): void };
  t(key: string, options?: Record<string, string>): string;
  track(event: string, properties: Record<string, string>): void;
  setTimeout(callback: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export interface LibraryState {
  meetings: SidebarMeeting[];
  folders: SidebarFolder[];
  folderMeetings: FolderCache;
  selectedFolderId: string | null;
  searchResults: SearchHit[];
  isSearching: boolean;
}

const INITIAL: LibraryState = {
  meetings: [],
  folders: [],
  folderMeetings: {},
  selectedFolderId: null,
  searchResults: [],
  isSearching: false,
};

const message = (error: unknown) =>
  error instanceof Error ? error.message : typeof error === 'string' ? error : '';

export class SidebarLibrary {
  private current: LibraryState = INITIAL;
  private readonly listeners = new Set<(state: LibraryState) => void>();
  private retryTimer: unknown = null;
  private stopped = false;
  private readonly search: LatestSearch;

  constructor(private readonly deps: LibraryDeps) {
    this.search = new LatestSearch(
      (query) => this.deps.services().meetings.searchTranscripts(query),
      (hits) => this.set({ searchResults: hits }),
    );
  }

  get state(): LibraryState {
    return this.current;
  }

  subscribe(listener: (state: LibraryState) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private set(patch: Partial<LibraryState>) {
    this.current = { ...this.current, ...patch };
    for (const listener of this.listeners) listener(this.current);
  }

  // The start-up sequence: meetings (retried while empty), folders, then their meetings and
  // the local folder merge.
  start(): Promise<void> {
    this.stopped = false;
    const meetings = this.refetchMeetings().then(() => this.scheduleRetry(0));
    const folders = this.refetchFolders().then((list) =>
      Promise.all([this.loadFolderMeetings(list.map((f) => f.id)), this.mergeLocalFolders()]),
    );
    return Promise.all([meetings, folders]).then(() => undefined);
  }

  stop() {
    this.stopped = true;
    if (this.retryTimer !== null) this.deps.clearTimeout(this.retryTimer);
    this.retryTimer = null;
  }

  private scheduleRetry(attempt: number) {
    if (this.stopped || attempt >= RETRY_DELAYS_MS.length || this.current.meetings.length) return;
    this.retryTimer = this.deps.setTimeout(() => {
      this.retryTimer = null;
      if (this.stopped || this.current.meetings.length) return;
      console.log(
        `[SidebarProvider] Retry fetchMeetings attempt ${attempt + 1}/${RETRY_DELAYS_MS.length}`,
      );
      void this.refetchMeetings().then(() => this.scheduleRetry(attempt + 1));
    }, RETRY_DELAYS_MS[attempt] as number);
  }

  setMeetings(meetings: SidebarMeeting[]) {
    this.set({ meetings });
    if (meetings.length && this.retryTimer !== null) {
      this.deps.clearTimeout(this.retryTimer);
      this.retryTimer = null;
    }
  }

  async refetchMeetings(): Promise<void> {
    try {
      const list = await this.deps.services().meetings.list();
      this.setMeetings(list.map(toSidebarMeeting));
      this.deps.track('backend_connection', { success: 'true' });
    } catch (error) {
      console.error('Error fetching meetings:', error);
      this.deps.track('backend_connection', {
        success: 'false',
        error: message(error) || 'Unknown error',
      });
    }
  }

  // A recording started elsewhere shows at the top at once.
  recordingStarted(payload: unknown) {
    const p = (payload ?? {}) as { meeting_id?: unknown; meeting_title?: unknown };
    if (typeof p.meeting_id !== 'string' || typeof p.meeting_title !== 'string' || !p.meeting_id) {
      console.warn('[SidebarProvider] Missing meeting_id or meeting_title in event payload');
      return;
    }
    if (this.current.meetings.some((m) => m.id === p.meeting_id)) return;
    const entry = { id: p.meeting_id, title: p.meeting_title } as SidebarMeeting;
    this.setMeetings([entry, ...this.current.meetings]);
  }

  async refetchFolders(): Promise<SidebarFolder[]> {
    try {
      const folders = (await this.deps.services().folders.list()).map(toSidebarFolder);
      this.set({ folders });
      return folders;
    } catch (error) {
      console.error('Error fetching folders (preserving previous list):', error);
      return [];
    }
  }

  async mergeLocalFolders(): Promise<void> {
    try {
      const local = (await this.deps.localFolders().list()).map(toSidebarFolder);
      this.set({ folders: mergeFolders(this.current.folders, local) });
    } catch (error) {
      console.error('[SidebarProvider] local folder merge failed:', error);
    }
  }

  // Fills the cache of folders that have no entry yet.
  async loadFolderMeetings(folderIds: string[]): Promise<void> {
    if (!folderIds.length) return;
    const service = this.deps.services().folders;
    let lists: Record<string, MeetingListItem[]> | null = null;
    if (service.getMeetingsForFolders) {
      try {
        lists = await service.getMeetingsForFolders(folderIds);
      } catch {
        lists = null;
      }
    }
    if (!lists) {
      const answers = await Promise.all(
        folderIds.map((id) =>
          service.getMeetings(id).then(
            (rows) => rows,
            () => null,
          ),
        ),
      );
      lists = {};
      folderIds.forEach((id, i) => {
        const rows = answers[i];
        if (rows && lists) lists[id] = rows;
      });
    }
    const cache = { ...this.current.folderMeetings };
    for (const [id, rows] of Object.entries(lists)) {
      if (!(id in cache)) cache[id] = rows.map(toSidebarMeeting);
    }
    this.set({ folderMeetings: cache });
  }

  async cloudSyncImported(): Promise<void> {
    await this.refetchMeetings();
    const folders = await this.refetchFolders();
    await this.loadFolderMeetings(folders.map((f) => f.id));
  }

  async folderMeetingsChanged(folderId: unknown): Promise<void> {
    void this.refetchFolders();
    if (typeof folderId !== 'string' || !folderId) return;
    try {
      const rows = await this.deps.services().folders.getMeetings(folderId);
      this.set({
        folderMeetings: { ...this.current.folderMeetings, [folderId]: rows.map(toSidebarMeeting) },
      });
    } catch (error) {
      console.error('[SidebarProvider] folder-meetings-changed refresh failed:', error);
    }
  }

  async getFolderMeetings(folderId: string): Promise<SidebarMeeting[]> {
    try {
      const rows = (await this.deps.services().folders.getMeetings(folderId)).map(toSidebarMeeting);
      this.set({ folderMeetings: { ...this.current.folderMeetings, [folderId]: rows } });
      return rows;
    } catch (error) {
      console.error('Error fetching folder meetings:', error);
      return [];
    }
  }

  async createFolder(name: string, color?: string): Promise<SidebarFolder | null> {
    const { t } = this.deps;
    try {
      const created = toSidebarFolder(
        await this.deps.services().folders.create(name, color ?? 'amber'),
      );
      await this.refetchFolders();
      this.deps.toast.success(t('folders.created', { name }));
      this.deps.track('folder_created', {
        folder_id: created.id,
        folder_color: created.color ?? 'amber',
      });
      return created;
    } catch (error) {
      console.error('Error creating folder:', error);
      this.deps.toast.error(
        message(error).includes('similar name')
          ? t('folders.similarName')
          : t('folders.createFailed'),
      );
      return null;
    }
  }

  async renameFolder(folderId: string, name: string): Promise<boolean> {
    try {
      await this.deps.services().folders.rename(folderId, name);
      await this.refetchFolders();
      this.deps.toast.success(this.deps.t('folders.renamed'));
      this.deps.track('folder_renamed', { folder_id: folderId });
      return true;
    } catch (error) {
      console.error('Error renaming folder:', error);
      this.deps.toast.error(this.deps.t('folders.renameFailed'));
      return false;
    }
  }

  async updateFolderColor(folderId: string, color: string): Promise<boolean> {
    const before = this.current.folders.find((f) => f.id === folderId)?.color ?? 'amber';
    try {
      await this.deps.services().folders.updateColor(folderId, color);
      await this.refetchFolders();
      this.deps.track('folder_color_changed', {
        folder_id: folderId,
        old_color: before,
        new_color: color,
      });
      return true;
    } catch (error) {
      console.error('Error updating folder color:', error);
      this.deps.toast.error(this.deps.t('folders.colorFailed'));
      return false;
    }
  }

  async deleteFolder(folderId: string): Promise<boolean> {
    const count = this.current.folderMeetings[folderId]?.length ?? 0;
    try {
      await this.deps.services().folders.delete(folderId);
      await this.refetchFolders();
      const cache = { ...this.current.folderMeetings };
      delete cache[folderId];
      this.set({
        folderMeetings: cache,
        selectedFolderId:
          this.current.selectedFolderId === folderId ? null : this.current.selectedFolderId,
      });
      this.deps.toast.success(this.deps.t('folders.deleted'));
      this.deps.track('folder_deleted', { folder_id: folderId, meetings_count: String(count) });
      return true;
    } catch (error) {
      console.error('Error deleting folder:', error);
      this.deps.toast.error(this.deps.t('folders.deleteFailed'));
      return false;
    }
  }

  async moveMeetingToFolder(meetingId: string, folderId: string | null): Promise<boolean> {
    const { folders, folderMeetings, meetings } = this.current;
    const source = folderOf(folders, folderMeetings, meetingId);
    const entry =
      (source && folderMeetings[source.id]?.find((m) => m.id === meetingId)) ??
      meetings.find((m) => m.id === meetingId) ??
      null;
    try {
      await this.deps.services().folders.moveMeeting(meetingId, folderId);
      await this.refetchFolders();
      this.set({
        folderMeetings: moveInCache(
          this.current.folderMeetings,
          meetingId,
          source?.id ?? null,
          folderId,
          entry,
        ),
      });
      this.deps.track('meeting_moved_to_folder', {
        meeting_id: meetingId,
        folder_id: folderId ?? 'none',
        from_folder_id: source?.id ?? 'none',
      });
      return true;
    } catch (error) {
      console.error('Error moving meeting to folder:', error);
      this.deps.toast.error(this.deps.t('folders.moveFailed'));
      return false;
    }
  }

  async reorderFolders(folderIds: string[]): Promise<void> {
    try {
      await this.deps.services().folders.reorder(folderIds);
      await this.refetchFolders();
    } catch (error) {
      console.error('Error reordering folders:', error);
      this.deps.toast.error(this.deps.t('folders.reorderFailed'));
    }
  }

  setSelectedFolderId(folderId: string | null) {
    this.set({ selectedFolderId: folderId });
    if (!folderId) return;
    const folder = this.current.folders.find((f) => f.id === folderId);
    this.deps.track('folder_selected', {
      folder_id: folderId,
      meetings_count: String(selectedFolderCount(folder, this.current.folderMeetings[folderId])),
    });
  }

  getMeetingFolder(meetingId: string): SidebarFolder | null {
    return folderOf(this.current.folders, this.current.folderMeetings, meetingId);
  }

  updateMeetingTitleInCache(meetingId: string, title: string) {
    this.set({ folderMeetings: renameInCache(this.current.folderMeetings, meetingId, title) });
  }

  renameMeeting(meetingId: string, title: string) {
    this.set({
      meetings: this.current.meetings.map((m) => (m.id === meetingId ? { ...m, title } : m)),
    });
    this.updateMeetingTitleInCache(meetingId, title);
  }

  removeMeetingFromCache(meetingId: string) {
    this.set({ folderMeetings: removeFromCache(this.current.folderMeetings, meetingId) });
  }

  removeMeeting(meetingId: string) {
    this.set({ meetings: this.current.meetings.filter((m) => m.id !== meetingId) });
    this.removeMeetingFromCache(meetingId);
  }

  async searchTranscripts(query: string): Promise<void> {
    if (!query.trim()) {
      await this.search.run(query);
      return;
    }
    this.set({ isSearching: true });
    try {
      await this.search.run(query);
    } finally {
      this.set({ isSearching: false });
    }
  }
}
