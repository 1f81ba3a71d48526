import type { ClassOccurrence } from './occurrences';
import type { SchoolClass } from './types';

export const FOLDER_MEETINGS_CHANGED = 'murnavel:folder-meetings-changed';

export interface SchoolRecordingDeps {
  // The latest school-mode values.
  state: () => {
    enabled: boolean;
    classes: readonly SchoolClass[];
    currentOccurrence: ClassOccurrence | null;
  };
  isRecording: () => Promise<boolean>;
  startRecording: (config: { meetingName: string; folderId?: string }) => Promise<unknown>;
  moveMeeting: (meetingId: string, folderId: string) => Promise<void>;
  dispatch: (name: string, detail: unknown) => void;
  log: Pick<Console, 'info' | 'warn' | 'error'>;
}

// Records a starting class into its folder, and files any recording that starts during a class
// into that class's folder.
export class SchoolRecording {
  constructor(private readonly deps: SchoolRecordingDeps) {}

  async onClassStarting(occurrence: ClassOccurrence | null | undefined): Promise<void> {
    if (!occurrence) return;
    const { deps } = this;
    if (!deps.state().enabled) return;
    try {
      if (await deps.isRecording()) {
        deps.log.info(
          '[SchoolRecordingBridge] class starting but a recording is already in progress — leaving it alone',
        );
        return;
      }
      const folderId = deps.state().classes.find((c) => c.id === occurrence.classId)?.folderId;
      await deps.startRecording({
        meetingName: `${occurrence.className} — ${occurrence.date}`,
        ...(folderId ? { folderId } : {}),
      });
    } catch (error) {
      deps.log.error('[SchoolRecordingBridge] auto-start failed:', error);
    }
  }

  async onRecordingStarted(meetingId: string | undefined): Promise<void> {
    const { deps } = this;
    const { enabled, classes, currentOccurrence } = deps.state();
    if (!enabled || !currentOccurrence || !meetingId) return;
    const schoolClass = classes.find((c) => c.id === currentOccurrence.classId);
    if (!schoolClass) {
      deps.log.warn(
        '[SchoolRecordingBridge] no class found for current occurrence',
        currentOccurrence.classId,
      );
      return;
    }
    try {
      await deps.moveMeeting(meetingId, schoolClass.folderId);
      deps.dispatch(FOLDER_MEETINGS_CHANGED, { folderId: schoolClass.folderId });
    } catch (error) {
      deps.log.error('[SchoolRecordingBridge] auto-tag into class folder failed:', error);
    }
  }
}
