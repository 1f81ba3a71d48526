import { APP_EDITION, type AppEdition } from './edition';
import { invoke } from './ipc';

export type TransportMode = 'local' | 'cloud';

export interface TransportDeps {
  edition: AppEdition;
  isOnline: () => boolean;
  // The local record's private flag; undefined when there is no local record. Rejects when
  // the record cannot be read.
  readLocalPrivacy?: (meetingId: string) => Promise<boolean | undefined>;
}

// The page's transport choice and the facts it rests on: the mode, the meetings' private
// flags as last read, and whether a user is signed in.
// Lifetime: one per page. Thread-safety: the page's thread only.
export class Transport {
  private readonly deps: TransportDeps;
  private mode: TransportMode;
  private readonly privacy = new Map<string, boolean>();
  private signedIn = false;

  constructor(deps: TransportDeps) {
    this.deps = deps;
    this.mode = deps.edition === 'cloud' ? 'cloud' : 'local';
  }

  getTransportMode(): TransportMode {
    return this.mode;
  }

  setTransportMode(mode: TransportMode): void {
    if (mode === 'local' && this.deps.edition === 'cloud') {
      console.log('[Transport] Cloud-only edition — ignoring request to switch to local mode');
      return;
    }
    this.mode = mode;
    console.log(`🔄 Transport mode set to: ${mode}`);
  }

  // Records the flags of the meetings a read returned; other entries stay.
  recordMeetingPrivacy(meetings: ReadonlyArray<{ id: string; is_private: boolean }>): void {
    for (const meeting of meetings) this.privacy.set(meeting.id, meeting.is_private);
  }

  // Fails closed: a meeting never seen in a read counts as private, so nothing of it leaves
  // the device until a read says otherwise.
  isMeetingPrivate(meetingId: string): boolean {
    if (this.deps.edition === 'cloud') return false;
    return this.privacy.get(meetingId) ?? true;
  }

  // The flag, reading the local record for a meeting not seen yet: private unless the record
  // says not. A meeting without a local record is one the backend listed, so not private.
  async resolveMeetingPrivacy(meetingId: string): Promise<boolean> {
    if (this.deps.edition === 'cloud') return false;
    const known = this.privacy.get(meetingId);
    if (known !== undefined) return known;
    if (!this.deps.readLocalPrivacy) return true;
    try {
      const flag = await this.deps.readLocalPrivacy(meetingId);
      if (flag === undefined) return false;
      this.privacy.set(meetingId, flag);
      return flag;
    } catch {
      return true;
    }
  }

  setSignedIn(signedIn: boolean): void {
    this.signedIn = signedIn;
  }

  isCloudAvailable(): boolean {
    return this.signedIn && this.deps.isOnline();
  }
}

// The database's answer for an id without a row.
const NO_ROW = 'no rows returned by a query that expected to return at least one row';

async function readLocalPrivacy(meetingId: string): Promise<boolean | undefined> {
  try {
    const record = (await invoke('api_get_meeting', { meetingId })) as { is_private?: boolean };
    return record.is_private ?? true;
  } catch (error) {
    if (String(error).includes(NO_ROW)) return undefined;
    throw error;
  }
}

export const transport = new Transport({
  edition: APP_EDITION,
  isOnline: () => typeof navigator === 'undefined' || navigator.onLine,
  readLocalPrivacy,
});

export const getTransportMode = () => transport.getTransportMode();
export const setTransportMode = (mode: TransportMode) => transport.setTransportMode(mode);
export const isMeetingPrivate = (meetingId: string) => transport.isMeetingPrivate(meetingId);
export const resolveMeetingPrivacy = (meetingId: string) =>
  transport.resolveMeetingPrivacy(meetingId);
export const isCloudAvailable = () => transport.isCloudAvailable();
