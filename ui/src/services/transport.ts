import { APP_EDITION, type AppEdition } from './edition';

export type TransportMode = 'local' | 'cloud';

export interface TransportDeps {
  edition: AppEdition;
  isOnline: () => boolean;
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

  // A meeting never seen in a read counts as not private.
  isMeetingPrivate(meetingId: string): boolean {
    if (this.deps.edition === 'cloud') return false;
    return this.privacy.get(meetingId) ?? false;
  }

  setSignedIn(signedIn: boolean): void {
    this.signedIn = signedIn;
  }

  isCloudAvailable(): boolean {
    return this.signedIn && this.deps.isOnline();
  }
}

export const transport = new Transport({
  edition: APP_EDITION,
  isOnline: () => typeof navigator === 'undefined' || navigator.onLine,
});

export const getTransportMode = () => transport.getTransportMode();
export const setTransportMode = (mode: TransportMode) => transport.setTransportMode(mode);
export const isMeetingPrivate = (meetingId: string) => transport.isMeetingPrivate(meetingId);
export const isCloudAvailable = () => transport.isCloudAvailable();
