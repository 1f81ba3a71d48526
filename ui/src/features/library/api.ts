import type { Invoke } from '../../services/ipc';
import {
  normalizeSpeakerNames,
  toFolder,
  toMeetingDetail,
  toMeetingListItem,
  toSearchHit,
  type Folder,
  type MeetingDetail,
  type MeetingListItem,
  type SearchHit,
  type SpeakerNames,
} from './records';
import type { PrivacyRegistry } from './services';

type Raw = Record<string, unknown>;

// The meeting rows, one meeting's record with its segments and the folder rows, as the native
// side answers them.
export const getMeetingRecords = (invoke: Invoke): Promise<unknown> => invoke('api_get_meetings');
export const getMeetingRecord = (meetingId: string, invoke: Invoke): Promise<unknown> =>
  invoke('api_get_meeting', { meetingId });
export const getFolderRecords = (invoke: Invoke): Promise<unknown> => invoke('api_get_folders');

// Writes a page pulled from the cloud into the local database.
export const importCloudSyncPage = (data: unknown, invoke: Invoke): Promise<unknown> =>
  invoke('cloud_sync_import', { data });

export async function finalizeOrphanedMeeting(meetingId: string, invoke: Invoke): Promise<void> {
  await invoke('finalize_orphaned_meeting', { meetingId });
}

// Whether the meeting's transcript is made on the device or in the cloud.
export async function setMeetingTranscriptionMode(
  meetingId: string,
  mode: string,
  invoke: Invoke,
): Promise<void> {
  await invoke('set_meeting_transcription_mode', { meetingId, mode });
}

// Meetings through the native commands. A failed command rejects with its error text.
export class LocalMeetingService {
  constructor(
    private readonly invoke: Invoke,
    private readonly privacy: PrivacyRegistry,
  ) {}

  async list(): Promise<MeetingListItem[]> {
    const rows = (await getMeetingRecords(this.invoke)) as Raw[];
    const items = rows.map(toMeetingListItem);
    this.privacy.recordMeetingPrivacy(items.map((m) => ({ id: m.id, is_private: m.isPrivate })));
    return items;
  }

  async get(meetingId: string): Promise<MeetingDetail> {
    const detail = toMeetingDetail((await getMeetingRecord(meetingId, this.invoke)) as Raw);
    this.privacy.recordMeetingPrivacy([{ id: meetingId, is_private: detail.isPrivate }]);
    return detail;
  }

  async searchTranscripts(query: string): Promise<SearchHit[]> {
    return ((await this.invoke('api_search_transcripts', { query })) as Raw[]).map(toSearchHit);
  }

  async openFolder(meetingId: string): Promise<void> {
    await this.invoke('open_meeting_folder', { meetingId });
  }

  async saveTitle(meetingId: string, title: string): Promise<void> {
    await this.invoke('api_save_meeting_title', { meetingId, title });
  }

  async setSpeakerNames(meetingId: string, speakerNames: Record<string, string | null>) {
    return normalizeSpeakerNames(
      await this.invoke('api_set_speaker_names', { meetingId, speakerNames }),
    );
  }

  async getSpeakerNames(meetingId: string): Promise<SpeakerNames | null> {
    return normalizeSpeakerNames(await this.invoke('api_get_speaker_names', { meetingId }));
  }

  finalizeOrphaned(meetingId: string): Promise<void> {
    return finalizeOrphanedMeeting(meetingId, this.invoke);
  }

  async delete(meetingId: string): Promise<void> {
    await this.invoke('api_delete_meeting', { meetingId });
  }

  setTranscriptionMode(meetingId: string, mode: string): Promise<void> {
    return setMeetingTranscriptionMode(meetingId, mode, this.invoke);
  }

  cloudSyncImport(data: unknown): Promise<unknown> {
    return importCloudSyncPage(data, this.invoke);
  }
}

export class LocalFolderService {
  constructor(private readonly invoke: Invoke) {}

  async list(): Promise<Folder[]> {
    return ((await getFolderRecords(this.invoke)) as Raw[]).map(toFolder);
  }
  async create(name: string, color = 'amber', id: string | null = null): Promise<Folder> {
    return toFolder((await this.invoke('api_create_folder', { name, color, id })) as Raw);
  }
  async rename(folderId: string, name: string): Promise<void> {
    await this.invoke('api_rename_folder', { folderId, name });
  }
  async updateColor(folderId: string, color: string): Promise<void> {
    await this.invoke('api_update_folder_color', { folderId, color });
  }
  async delete(folderId: string): Promise<void> {
    await this.invoke('api_delete_folder', { folderId });
  }
  async moveMeeting(meetingId: string, folderId: string | null): Promise<void> {
    await this.invoke('api_move_meeting_to_folder', { meetingId, folderId });
  }
  async getMeetings(folderId: string): Promise<MeetingListItem[]> {
    return ((await this.invoke('api_get_folder_meetings', { folderId })) as Raw[]).map(
      toMeetingListItem,
    );
  }
  async reorder(folderIds: string[]): Promise<void> {
    await this.invoke('api_reorder_folders', { folderIds });
  }
}
