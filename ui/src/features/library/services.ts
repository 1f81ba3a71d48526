import type { RequestOptions } from '../../services/cloudClient';
import type { LocalFolderService, LocalMeetingService } from './api';
import {
  newestFirst,
  normalizeSpeakerNames,
  toFolder,
  toMeetingListItem,
  toSearchHit,
  type Folder,
  type MeetingListItem,
  type SearchHit,
  type SpeakerNames,
} from './records';

type Raw = Record<string, unknown>;

// The privacy registry the services fill and read (the transport's).
export interface PrivacyRegistry {
  recordMeetingPrivacy(meetings: ReadonlyArray<{ id: string; is_private: boolean }>): void;
  isMeetingPrivate(meetingId: string): boolean;
  // Reads the local record of a meeting not seen yet; private unless it says not.
  resolveMeetingPrivacy(meetingId: string): Promise<boolean>;
}

interface Requester {
  request(path: string, options?: RequestOptions): Promise<unknown>;
}
// Ids come from pulled pages and lists: each is one encoded path segment.
const seg = (id: string) => encodeURIComponent(id);

// The backend's meeting endpoints.
export class CloudMeetingTwin {
  constructor(private readonly client: Requester) {}

  async list(): Promise<MeetingListItem[]> {
    return (((await this.client.request('/meetings')) as Raw[] | undefined) ?? []).map(
      toMeetingListItem,
    );
  }
  async searchTranscripts(query: string): Promise<SearchHit[]> {
    const hits = (await this.client.request('/meetings/search', { params: { query } })) as
      Raw[] | undefined;
    return (hits ?? []).map(toSearchHit);
  }
  async saveTitle(meetingId: string, title: string): Promise<void> {
    await this.client.request(`/meetings/${seg(meetingId)}`, {
      method: 'PUT',
      body: { title, title_user_set: true },
    });
  }
  async setSpeakerNames(meetingId: string, speakerNames: Record<string, string | null>) {
    const answer = (await this.client.request(`/meetings/${seg(meetingId)}/speakers`, {
      method: 'PATCH',
      body: { speaker_names: speakerNames },
    })) as Raw | undefined;
    return normalizeSpeakerNames(answer?.speaker_names);
  }
  async delete(meetingId: string): Promise<void> {
    await this.client.request(`/meetings/${seg(meetingId)}`, { method: 'DELETE' });
  }
}

export class CloudFolderTwin {
  constructor(
    private readonly client: Requester,
    private readonly newId: () => string = () => crypto.randomUUID(),
  ) {}

  async list(): Promise<Folder[]> {
    return (((await this.client.request('/folders')) as Raw[] | undefined) ?? []).map(toFolder);
  }
  async create(name: string, color = 'amber'): Promise<Folder> {
    const created = await this.client.request('/folders', {
      method: 'POST',
      body: { id: this.newId(), name, color },
    });
    return toFolder((created ?? {}) as Raw);
  }
  async rename(folderId: string, name: string): Promise<void> {
    await this.client.request(`/folders/${seg(folderId)}`, { method: 'PUT', body: { name } });
  }
  async updateColor(folderId: string, color: string): Promise<void> {
    await this.client.request(`/folders/${seg(folderId)}`, { method: 'PUT', body: { color } });
  }
  async delete(folderId: string): Promise<void> {
    await this.client.request(`/folders/${seg(folderId)}`, { method: 'DELETE' });
  }
  async moveMeeting(meetingId: string, folderId: string | null): Promise<void> {
    await this.client.request(`/meetings/${seg(meetingId)}`, {
      method: 'PUT',
      body: { folder_id: folderId },
    });
  }
  async getMeetings(folderId: string): Promise<MeetingListItem[]> {
    const rows = (await this.client.request(`/folders/${seg(folderId)}/meetings`)) as
      Raw[] | undefined;
    return (rows ?? []).map(toMeetingListItem);
  }
  async getAllFolderMeetings(): Promise<Record<string, MeetingListItem[]>> {
    const all = ((await this.client.request('/folders/meetings')) ?? {}) as Record<string, Raw[]>;
    return Object.fromEntries(
      Object.entries(all).map(([id, rows]) => [id, rows.map(toMeetingListItem)]),
    );
  }
  async reorder(folderIds: string[]): Promise<void> {
    await this.client.request('/folders/reorder', {
      method: 'PUT',
      body: { items: folderIds.map((id, position) => ({ id, position })) },
    });
  }
}

const isNotFound = (error: unknown) =>
  error instanceof Error &&
  error.name === 'CloudApiError' &&
  (error as { status?: number }).status === 404;

export interface HybridDeps {
  privacy: PrivacyRegistry;
  markCloudReachable: (reachable: boolean) => void;
  untitled: () => string;
}

// Meetings with the backend as the main copy and the local database as a mirror; a private
// meeting never leaves the device.
export class HybridMeetingService {
  constructor(
    private readonly local: LocalMeetingService,
    private readonly cloudTwin: CloudMeetingTwin,
    private readonly deps: HybridDeps,
  ) {}

  private isPrivate(id: string): Promise<boolean> {
    return this.deps.privacy.resolveMeetingPrivacy(id);
  }

  async list(): Promise<MeetingListItem[]> {
    const local = await this.local.list();
    let cloudItems: MeetingListItem[];
    try {
      cloudItems = await this.cloudTwin.list();
      this.deps.markCloudReachable(true);
    } catch (error) {
      console.warn('[HybridMeetingService] Cloud list failed, using local only:', error);
      this.deps.markCloudReachable(false);
      return [...local].sort(newestFirst);
    }
    const byId = new Map(local.map((m) => [m.id, m]));
    const cloudIds = new Set(cloudItems.map((m) => m.id));
    const merged = cloudItems.map((item) => {
      const twin = byId.get(item.id);
      if (twin && twin.autoSummaryState === 'completed' && twin.title)
        return { ...item, title: twin.title };
      if (item.title === '(streaming)')
        return { ...item, title: twin?.title || this.deps.untitled() };
      return item;
    });
    for (const item of local) if (item.isPrivate && !cloudIds.has(item.id)) merged.push(item);
    merged.sort(newestFirst);
    this.deps.privacy.recordMeetingPrivacy(
      merged.map((m) => ({ id: m.id, is_private: m.isPrivate })),
    );
    return merged;
  }

  async searchTranscripts(query: string): Promise<SearchHit[]> {
    const local = await this.local.searchTranscripts(query);
    let cloudHits: SearchHit[];
    try {
      cloudHits = await this.cloudTwin.searchTranscripts(query);
    } catch {
      cloudHits = [];
    }
    const ids = new Set(cloudHits.map((h) => h.id));
    const privateFlags = await Promise.all(local.map((h) => this.isPrivate(h.id)));
    return [...cloudHits, ...local.filter((h, i) => !ids.has(h.id) && privateFlags[i])];
  }

  async saveTitle(meetingId: string, title: string): Promise<void> {
    if (await this.isPrivate(meetingId)) return this.local.saveTitle(meetingId, title);
    let localFailed = false;
    try {
      await this.local.saveTitle(meetingId, title);
    } catch (error) {
      console.warn('[HybridMeetingService] Local saveTitle failed:', error);
      localFailed = true;
    }
    try {
      await this.cloudTwin.saveTitle(meetingId, title);
    } catch (error) {
      if (localFailed) throw error;
      console.warn('[HybridMeetingService] Cloud saveTitle failed (fail-open):', error);
    }
  }

  async setSpeakerNames(meetingId: string, names: Record<string, string | null>) {
    let result: SpeakerNames | null = null;
    let localFailed = false;
    const isPrivate = await this.isPrivate(meetingId);
    try {
      result = await this.local.setSpeakerNames(meetingId, names);
    } catch (error) {
      if (isPrivate) throw error;
      console.warn('[HybridMeetingService] Local setSpeakerNames failed:', error);
      localFailed = true;
    }
    if (isPrivate) return result;
    try {
      const cloudNames = await this.cloudTwin.setSpeakerNames(meetingId, names);
      if (localFailed) result = cloudNames;
    } catch (error) {
      if (localFailed) throw error;
      console.warn('[HybridMeetingService] Cloud setSpeakerNames failed (fail-open):', error);
    }
    return result;
  }

  async delete(meetingId: string): Promise<void> {
    if (await this.isPrivate(meetingId)) return this.local.delete(meetingId);
    try {
      await this.cloudTwin.delete(meetingId);
    } catch (error) {
      if (isNotFound(error)) {
        console.warn(
          '[HybridMeetingService] Cloud delete 404 (local-only meeting), deleting locally:',
          error,
        );
        return this.local.delete(meetingId);
      }
      console.warn(
        '[HybridMeetingService] Cloud delete failed, keeping local copy and surfacing error:',
        error,
      );
      throw error;
    }
    try {
      await this.local.delete(meetingId);
    } catch (error) {
      console.warn(
        '[HybridMeetingService] Local mirror delete failed after cloud delete succeeded:',
        error,
      );
    }
  }
}

function mergeMeetings(cloudItems: MeetingListItem[], local: MeetingListItem[]): MeetingListItem[] {
  const ids = new Set(cloudItems.map((m) => m.id));
  return [...cloudItems, ...local.filter((m) => !ids.has(m.id))].sort(newestFirst);
}

export class HybridFolderService {
  constructor(
    private readonly local: LocalFolderService,
    private readonly cloudTwin: CloudFolderTwin,
    private readonly privacy: PrivacyRegistry,
  ) {}

  async list(): Promise<Folder[]> {
    const local = await this.local.list();
    let cloudFolders: Folder[];
    try {
      cloudFolders = await this.cloudTwin.list();
    } catch (error) {
      console.warn('[HybridFolderService] Cloud list failed, using local only:', error);
      return local;
    }
    const ids = new Set(cloudFolders.map((f) => f.id));
    const merged = [...cloudFolders, ...local.filter((f) => !ids.has(f.id))];
    return merged
      .map((f, i) => ({ f, i }))
      .sort((a, b) => a.f.position - b.f.position || a.i - b.i)
      .map((e) => e.f);
  }

  async create(name: string, color = 'amber'): Promise<Folder> {
    let created: Folder;
    try {
      created = await this.cloudTwin.create(name, color);
    } catch (error) {
      console.warn('[HybridFolderService] Cloud create failed, creating local only:', error);
      return this.local.create(name, color);
    }
    try {
      await this.local.create(name, color, created.id);
    } catch {
      // The folder lives in the backend only.
    }
    return created;
  }

  private async cloudFirst(cloudStep: () => Promise<void>, localStep: () => Promise<void>) {
    try {
      await cloudStep();
    } catch (error) {
      if (isNotFound(error)) return localStep();
      throw error;
    }
    try {
      await localStep();
    } catch {
      // The mirror catches up at the next sync.
    }
  }

  rename(folderId: string, name: string) {
    return this.cloudFirst(
      () => this.cloudTwin.rename(folderId, name),
      () => this.local.rename(folderId, name),
    );
  }
  updateColor(folderId: string, color: string) {
    return this.cloudFirst(
      () => this.cloudTwin.updateColor(folderId, color),
      () => this.local.updateColor(folderId, color),
    );
  }
  delete(folderId: string) {
    return this.cloudFirst(
      () => this.cloudTwin.delete(folderId),
      () => this.local.delete(folderId),
    );
  }

  async moveMeeting(meetingId: string, folderId: string | null): Promise<void> {
    if (await this.privacy.resolveMeetingPrivacy(meetingId)) {
      return this.local.moveMeeting(meetingId, folderId);
    }
    await this.cloudTwin.moveMeeting(meetingId, folderId);
    try {
      await this.local.moveMeeting(meetingId, folderId);
    } catch {
      // Ignored: the backend holds the move.
    }
  }

  async getMeetings(folderId: string): Promise<MeetingListItem[]> {
    const local = await this.local.getMeetings(folderId).catch(() => [] as MeetingListItem[]);
    let cloudItems: MeetingListItem[];
    try {
      cloudItems = await this.cloudTwin.getMeetings(folderId);
    } catch {
      return local;
    }
    return mergeMeetings(cloudItems, local);
  }

  async getMeetingsForFolders(folderIds: string[]): Promise<Record<string, MeetingListItem[]>> {
    let all: Record<string, MeetingListItem[]>;
    try {
      all = await this.cloudTwin.getAllFolderMeetings();
    } catch {
      const lists = await Promise.all(folderIds.map((id) => this.getMeetings(id)));
      return Object.fromEntries(folderIds.map((id, i) => [id, lists[i] ?? []]));
    }
    const lists = await Promise.all(
      folderIds.map((id) => this.local.getMeetings(id).catch(() => [] as MeetingListItem[])),
    );
    return Object.fromEntries(
      folderIds.map((id, i) => [id, mergeMeetings(all[id] ?? [], lists[i] ?? [])]),
    );
  }

  async reorder(folderIds: string[]): Promise<void> {
    await this.cloudTwin.reorder(folderIds);
    try {
      await this.local.reorder(folderIds);
    } catch {
      // Ignored.
    }
  }
}
