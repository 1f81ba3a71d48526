import { describe, expect, it, vi } from 'vitest';
import type { ClassOccurrence } from './occurrences';
import { SchoolRecording } from './schoolRecording';
import { makeClass } from './testing';

const physics = makeClass({ folderId: 'folder-physics', weeklySlots: [] });
const occurrence: ClassOccurrence = {
  classId: 'class-1',
  className: 'Physics',
  color: null,
  slotIndex: 0,
  originalDate: '2026-03-02',
  date: '2026-03-02',
  start: '10:00',
  end: '10:50',
  location: null,
  isRescheduled: false,
  reminderMinutesBefore: 10,
};

function setUp(options: {
  enabled?: boolean;
  recording?: boolean;
  current?: ClassOccurrence | null;
}) {
  const deps = {
    state: () => ({
      enabled: options.enabled ?? true,
      classes: [physics],
      currentOccurrence: options.current ?? null,
    }),
    isRecording: vi.fn(async () => options.recording ?? false),
    startRecording: vi.fn(async () => {}),
    moveMeeting: vi.fn(async () => {}),
    dispatch: vi.fn(),
    log: { info: vi.fn(), warn: vi.fn(), error: vi.fn() },
  };
  return { bridge: new SchoolRecording(deps), deps };
}

describe('class auto-recording', () => {
  it('records a starting class under its name and date into its folder', async () => {
    const { bridge, deps } = setUp({});
    await bridge.onClassStarting(occurrence);
    expect(deps.startRecording).toHaveBeenCalledWith({
      meetingName: 'Physics — 2026-03-02',
      folderId: 'folder-physics',
    });
  });

  it('leaves a running recording alone', async () => {
    const { bridge, deps } = setUp({ recording: true });
    await bridge.onClassStarting(occurrence);
    expect(deps.startRecording).not.toHaveBeenCalled();
    expect(deps.log.info).toHaveBeenCalledTimes(1);
  });

  it('a refused start costs one error line', async () => {
    const { bridge, deps } = setUp({});
    deps.startRecording.mockRejectedValueOnce(
      'A recording session is still active. Please wait for it to finish.',
    );
    await bridge.onClassStarting(occurrence);
    expect(deps.log.error).toHaveBeenCalledWith(
      '[SchoolRecordingBridge] auto-start failed:',
      'A recording session is still active. Please wait for it to finish.',
    );
  });

  it('moves a recording started by hand during a class into the class folder', async () => {
    const { bridge, deps } = setUp({ current: occurrence });
    await bridge.onRecordingStarted('meeting-7');
    expect(deps.moveMeeting).toHaveBeenCalledWith('meeting-7', 'folder-physics');
    expect(deps.dispatch).toHaveBeenCalledWith('murnavel:folder-meetings-changed', {
      folderId: 'folder-physics',
    });
  });

  it.each<[string, { enabled?: boolean; current: ClassOccurrence | null }]>([
    ['school mode off', { enabled: false, current: occurrence }],
    ['no class running', { current: null }],
    ['the running class unknown', { current: { ...occurrence, classId: 'class-gone' } }],
  ])('does nothing with %s', async (_name, options) => {
    const { bridge, deps } = setUp(options);
    await bridge.onRecordingStarted('meeting-7');
    await bridge.onClassStarting(options.enabled === false ? occurrence : null);
    expect(deps.moveMeeting).not.toHaveBeenCalled();
    expect(deps.startRecording).not.toHaveBeenCalled();
  });
});
