import type { Invoke } from '../../services/ipc';
import type { Store } from '../../services/store';
import {
  getFolderRecords,
  getMeetingRecord,
  getMeetingRecords,
  importCloudSyncPage,
} from '../library/api';
import { getSummaryReply, getUserNotes } from '../summary/api';
import { createLocalTemplateService } from '../templates/api';

// The meeting sync: pushes local meetings, folders and templates to the backend and pulls its
// changes page by page into the local database. Silent: failures end in a console warning and
// no operation rejects. Lifetime: one per page. Thread-safety: the page's thread only.

export const SYNC_STORE = 'cloud-sync.json';
export const CURSOR_KEY = 'lastMeetingSyncAt';
// Meetings whose push got no answer; pushed again at the next session, each dropped once
// answered.
export const PENDING_KEY = 'pendingMeetingPushes';
export const FIRST_CURSOR = '2000-01-01T00:00:00Z';
export const MAX_PAGES = 1000;

export interface MeetingSyncDeps {
  getAccessToken: () => string | null;
  // The backend client's request (base address, prefix, headers, retries, token refresh).
  request: (path: string, options: { method: string; body: unknown }) => Promise<unknown>;
  invoke: Invoke;
  openStore: () => Promise<Store>;
  now: () => Date;
}

interface MeetingDetails {
  id: string;
  title: string;
  created_at?: string;
  updated_at?: string;
  tags?: string | null;
  is_private?: boolean;
  template_id?: string | null;
  title_user_set?: boolean;
  speaker_names?: unknown;
  transcripts?: Array<{
    id: string;
    text: string;
    timestamp: string;
    audio_start_time?: number;
    audio_end_time?: number;
    duration?: number;
    speaker_id?: string;
  }>;
}

type Page = {
  server_time?: string | null;
  has_more?: boolean;
  meetings?: unknown[];
  transcripts?: unknown[];
  summaries?: unknown[];
};

const emptyPush = () => ({
  meetings: [] as unknown[],
  transcripts: [] as unknown[],
  summaries: [] as unknown[],
  folders: [] as unknown[],
  templates: [] as unknown[],
  user_notes: [] as unknown[],
});

// Speaker names as the meeting page reads them: trimmed, non-blank names only; null when none.
export function normalizeSpeakerNames(value: unknown): Record<string, string> | null {
  let parsed = value;
  if (typeof parsed === 'string') {
    const text = parsed.trim();
    if (!text) return null;
    try {
      parsed = JSON.parse(text);
    } catch {
      return null;
    }
  }
  if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) return null;
  const names: Record<string, string> = {};
  for (const [label, name] of Object.entries(parsed as Record<string, unknown>)) {
    if (typeof name === 'string' && name.trim()) names[label] = name.trim();
  }
  return Object.keys(names).length ? names : null;
}

export class MeetingSync {
  private readonly deps: MeetingSyncDeps;

  constructor(deps: MeetingSyncDeps) {
    this.deps = deps;
  }

  private nowText(): string {
    return this.deps.now().toISOString();
  }

  // The one sender: the parsed answer, or null when nothing was sent or the request failed.
  async postSyncRequest(path: string, body: unknown): Promise<unknown> {
    if (!this.deps.getAccessToken()) return null;
    try {
      const answer = await this.deps.request(path, { method: 'POST', body });
      return answer ?? {};
    } catch (error) {
      console.warn(`[MeetingSync] ${path} failed:`, error);
      return null;
    }
  }

  private async updatePending(change: (ids: string[]) => string[]): Promise<void> {
    const store = await this.deps.openStore();
    const stored = await store.get(PENDING_KEY);
    const ids = Array.isArray(stored) ? stored.filter((id) => typeof id === 'string') : [];
    const next = change(ids);
    if (next.length === ids.length && next.every((id, i) => id === ids[i])) return;
    await store.set(PENDING_KEY, next);
    await store.save();
  }

  async pushMeetingToCloud(meetingId: string): Promise<void> {
    try {
      const details = (await getMeetingRecord(meetingId, this.deps.invoke)) as MeetingDetails;
      // A private meeting stays on the device: not even its record goes out.
      if (details.is_private ?? true) {
        await this.updatePending((ids) => ids.filter((id) => id !== meetingId));
        return;
      }
      const body = emptyPush();
      const updatedAt = details.updated_at ?? this.nowText();
      body.meetings.push({
        id: details.id,
        title: details.title,
        tags: details.tags ? JSON.parse(details.tags) : [],
        is_private: false,
        template_id: details.template_id || null,
        title_user_set: details.title_user_set ?? false,
        status: 'completed',
        speaker_names: normalizeSpeakerNames(details.speaker_names),
        created_at: details.created_at,
        updated_at: details.updated_at,
      });
      (details.transcripts ?? []).forEach((segment, index) => {
        body.transcripts.push({
          id: segment.id,
          meeting_id: details.id,
          transcript: segment.text,
          timestamp: segment.timestamp,
          audio_start_time: segment.audio_start_time,
          audio_end_time: segment.audio_end_time,
          duration: segment.duration,
          sequence_id: index,
          updated_at: updatedAt,
          speaker_label: segment.speaker_id ?? null,
        });
      });
      try {
        const summary = (await getSummaryReply(meetingId, this.deps.invoke)) as {
          status?: string;
          data?: unknown;
          revision?: number;
        } | null;
        if (summary?.status === 'completed' && summary.data) {
          body.summaries.push({
            meeting_id: details.id,
            status: 'completed',
            result: summary.data,
            processing_time: 0,
            chunk_count: 0,
            revision: summary.revision || 1,
            updated_at: this.nowText(),
          });
        }
      } catch {
        // No summary to send.
      }
      try {
        const notes = (await getUserNotes(meetingId, this.deps.invoke)) as {
          exists?: boolean;
          content_json?: unknown;
          updated_at?: string | null;
        } | null;
        if (notes?.exists && notes.content_json !== undefined && notes.content_json !== null) {
          body.user_notes.push({
            id: `${details.id}-notes`,
            meeting_id: details.id,
            content_json: notes.content_json,
            updated_at: notes.updated_at ?? this.nowText(),
          });
        }
      } catch {
        // No notes to send.
      }
      if (!this.deps.getAccessToken()) return;
      const answer = await this.postSyncRequest('/sync/push', body);
      if (answer === null) {
        await this.updatePending((ids) => (ids.includes(meetingId) ? ids : [...ids, meetingId]));
        return;
      }
      console.log(
        `[MeetingSync] Pushed meeting ${details.id}: accepted=${(answer as { accepted?: unknown }).accepted}`,
      );
      await this.updatePending((ids) => ids.filter((id) => id !== meetingId));
    } catch (error) {
      console.warn('[MeetingSync] pushMeetingToCloud failed:', error);
    }
  }

  // Pushes again every meeting whose earlier push got no answer.
  async retryPendingPushes(): Promise<void> {
    if (!this.deps.getAccessToken()) return;
    try {
      const store = await this.deps.openStore();
      const stored = await store.get(PENDING_KEY);
      const ids = Array.isArray(stored) ? stored.filter((id) => typeof id === 'string') : [];
      for (const id of ids) await this.pushMeetingToCloud(id);
    } catch (error) {
      console.warn('[MeetingSync] retrying pending pushes failed:', error);
    }
  }

  async pullMeetingDataFromCloud(): Promise<void> {
    if (!this.deps.getAccessToken()) return;
    try {
      const store = await this.deps.openStore();
      const stored = await store.get(CURSOR_KEY);
      let since = typeof stored === 'string' ? stored : FIRST_CURSOR;
      let cursor = this.nowText();
      let count = 0;
      let pages = 0;
      for (let i = 0; i < MAX_PAGES; i++) {
        const page = (await this.postSyncRequest('/sync/pull', { since })) as Page | null;
        if (!page) break;
        await importCloudSyncPage(page, this.deps.invoke);
        pages += 1;
        count +=
          (page.meetings?.length ?? 0) +
          (page.transcripts?.length ?? 0) +
          (page.summaries?.length ?? 0);
        cursor = page.server_time ?? cursor;
        since = cursor;
        if (page.has_more !== true) break;
      }
      if (pages > 0) {
        await store.set(CURSOR_KEY, cursor);
        await store.save();
      }
      if (count > 0) console.log(`[MeetingSync] Pulled ${count} items from cloud`);
    } catch (error) {
      console.warn('[MeetingSync] pullMeetingDataFromCloud failed:', error);
    }
  }

  private async folderRecords(): Promise<unknown[]> {
    const folders = (await getFolderRecords(this.deps.invoke)) as Array<{
      id: string;
      name: string;
      tag: string;
      position: number;
      color?: string | null;
      updatedAt?: string | null;
    }>;
    return folders.map((folder) => ({
      id: folder.id,
      name: folder.name,
      tag: folder.tag,
      position: folder.position,
      color: folder.color ?? 'amber',
      updated_at: folder.updatedAt ?? this.nowText(),
    }));
  }

  async pushLocalFoldersToCloud(): Promise<void> {
    if (!this.deps.getAccessToken()) return;
    try {
      const folders = await this.folderRecords();
      if (folders.length === 0) return;
      const answer = await this.postSyncRequest('/sync/push', { ...emptyPush(), folders });
      if (answer !== null)
        console.log(`[MeetingSync] Pushed ${folders.length} local folders to cloud`);
    } catch (error) {
      console.warn('[MeetingSync] pushLocalFoldersToCloud failed:', error);
    }
  }

  async pushAllDataToCloud(): Promise<void> {
    try {
      const meetings = (await getMeetingRecords(this.deps.invoke)) as Array<{
        id: string;
        is_private?: boolean;
      }>;
      if (meetings.length === 0) return;
      const folders = await this.folderRecords();
      const templates: unknown[] = [];
      const library = createLocalTemplateService(this.deps.invoke);
      const listed = await library.listAll();
      for (const template of listed) {
        try {
          const content = await library.get(template.id);
          templates.push({
            id: template.id,
            name: template.name,
            description: template.description,
            content,
            is_builtin: template.isBuiltin,
            is_favorite: template.isFavorite,
            updated_at: this.nowText(),
          });
        } catch {
          // Left out.
        }
      }
      if (folders.length || templates.length) {
        await this.postSyncRequest('/sync/push', { ...emptyPush(), folders, templates });
      }
      for (const meeting of meetings) {
        if (meeting.is_private ?? true) continue;
        await this.pushMeetingToCloud(meeting.id);
      }
      console.log(`[MeetingSync] Full sync complete: ${meetings.length} meetings`);
    } catch (error) {
      console.warn('[MeetingSync] pushAllDataToCloud failed:', error);
    }
  }
}
