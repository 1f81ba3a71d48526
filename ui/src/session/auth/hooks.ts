import type { AccountUser } from '../../services/account';

// Follow-up work of other subsystems around signing in and out. Each feature fills its own
// entries with `registerAuthHooks`; an entry left empty is skipped. Every entry may fail: the
// sign-in state only logs the failure (the sign-out flushes excepted, see below).
export interface AuthHooks {
  // Settings sync. Pull answers whether cloud settings were found and applied.
  pullSettings?: (user: AccountUser) => Promise<boolean>;
  // Push after a 2-second debounce; force pushes at once; cancel drops a scheduled push.
  scheduleSettingsPush?: (user: AccountUser) => void;
  forceSettingsPush?: (user: AccountUser) => Promise<void>;
  cancelSettingsPush?: () => void;
  // Meeting sync: local folder push and cloud meeting pull after a sign-in; the flush before a
  // sign-out (its failure is logged and the sign-out continues).
  pushLocalFolders?: () => Promise<void>;
  pullCloudMeetings?: () => Promise<void>;
  flushMeetingsBeforeSignOut?: () => Promise<void>;
  // School sync: pull, the initial push after a fresh sign-in, the flush before a sign-out,
  // cancelling a scheduled push and resetting the sync cursors.
  pullSchool?: () => Promise<void>;
  pushSchoolInitial?: () => Promise<void>;
  flushSchoolBeforeSignOut?: () => Promise<void>;
  cancelSchoolPush?: () => void;
  resetSchoolCursors?: () => Promise<void>;
  // Prompt library sync for the signed-in user.
  syncPrompts?: (user: AccountUser) => Promise<void>;
  // Reports a failed registration with the prompt service to telemetry.
  reportRegistrationFailure?: (
    status: number | undefined,
    detail: string,
    user: AccountUser,
  ) => void;
}

const table: AuthHooks = {};

export function registerAuthHooks(hooks: Partial<AuthHooks>): void {
  Object.assign(table, hooks);
}

export function authHooks(): AuthHooks {
  return table;
}
