import { describe, expect, it, vi } from 'vitest';
import {
  createCandidates,
  groupExtractedEntries,
  hasAcceptedExtension,
  mimeTypeForPath,
  type ImportCandidate,
} from './importEntries';
import type { ClassInput } from '../types';

describe('groupExtractedEntries', () => {
  it('joins entries of one course, keeping the first one’s instructor', () => {
    const candidates = groupExtractedEntries([
      {
        courseName: 'Calculus',
        instructor: 'Dr. A',
        location: 'R1',
        weekday: 1,
        start: '09:00',
        end: '10:00',
      },
      {
        courseName: 'Physics',
        instructor: null,
        location: null,
        weekday: 2,
        start: '11:00',
        end: '12:00',
      },
      {
        courseName: 'calculus ',
        instructor: 'Dr. B',
        location: 'R2',
        weekday: 3,
        start: '09:00',
        end: '10:00',
      },
    ]);
    expect(candidates).toEqual([
      {
        courseName: 'Calculus',
        instructor: 'Dr. A',
        location: 'R1',
        slots: [
          { weekday: 1, start: '09:00', end: '10:00' },
          { weekday: 3, start: '09:00', end: '10:00' },
        ],
        selected: true,
        color: 'red',
      },
      {
        courseName: 'Physics',
        instructor: '',
        location: '',
        slots: [{ weekday: 2, start: '11:00', end: '12:00' }],
        selected: true,
        color: 'orange',
      },
    ]);
  });

  it('gives ten courses the palette in order and the tenth red again', () => {
    const entries = Array.from({ length: 10 }, (_, i) => ({
      courseName: `Course ${i}`,
      weekday: 1,
      start: '09:00',
      end: '10:00',
    }));
    expect(groupExtractedEntries(entries).map((c) => c.color)).toEqual([
      'red',
      'orange',
      'amber',
      'yellow',
      'green',
      'blue',
      'purple',
      'pink',
      'gray',
      'red',
    ]);
  });
});

describe('dropped paths', () => {
  it.each([
    ['/home/u/Timetable.PNG', 'image/png', true],
    ['/home/u/a.jpeg', 'image/jpeg', true],
    ['/home/u/a.JPG', 'image/jpeg', true],
    ['/home/u/a.webp', 'image/webp', true],
    ['/home/u/a.gif', 'application/octet-stream', false],
    ['/home/u/png', 'application/octet-stream', false],
  ])('%s', (path, type, accepted) => {
    expect([mimeTypeForPath(path), hasAcceptedExtension(path)]).toEqual([type, accepted]);
  });
});

describe('creating the chosen candidates', () => {
  const candidate = (
    courseName: string,
    extra: Partial<ImportCandidate> = {},
  ): ImportCandidate => ({
    courseName,
    instructor: '',
    location: '',
    slots: [{ weekday: 1, start: '09:00', end: '10:00' }],
    selected: true,
    color: 'blue',
    ...extra,
  });
  const settings = {
    startsOn: '2026-03-02',
    endsOn: '2026-06-30',
    reminderMinutesBefore: 15,
    termId: 't-1',
    schoolId: null,
  };

  it.each([
    ['all created', [], null],
    ['one failure', ['Physics'], 'Failed to create 1 class: Physics'],
    ['two failures', ['Calculus', 'Chemistry'], 'Failed to create 2 classes: Calculus, Chemistry'],
  ])('%s: every candidate is tried in order and counted', async (_, failing, expected) => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const sent: string[] = [];
    const progress: Array<[number, number]> = [];
    const answer = await createCandidates(
      [candidate('Calculus'), candidate('Physics'), candidate('Chemistry')],
      settings,
      async (input: ClassInput) => {
        sent.push(input.name);
        if ((failing as string[]).includes(input.name)) throw new Error('Class name taken');
        return {};
      },
      (handled, total) => progress.push([handled, total]),
    );
    expect(answer).toBe(expected);
    expect(sent).toEqual(['Calculus', 'Physics', 'Chemistry']);
    expect(progress).toEqual([
      [1, 3],
      [2, 3],
      [3, 3],
    ]);
    expect(error.mock.calls.map((c) => c[0])).toEqual(
      (failing as string[]).map(
        (name) => `[ScheduleImport] Failed to create "${name}": Class name taken`,
      ),
    );
  });

  it('sends the candidate with the shared dates, reminder, term and school', async () => {
    const inputs: ClassInput[] = [];
    await createCandidates(
      [candidate('Physics', { instructor: '  Dr. B ', location: ' Hall 2 ' }), candidate('Art')],
      settings,
      async (input) => inputs.push(input),
      () => {},
    );
    expect(inputs[0]).toEqual({
      name: 'Physics',
      instructor: 'Dr. B',
      location: ' Hall 2 ',
      color: 'blue',
      startsOn: '2026-03-02',
      endsOn: '2026-06-30',
      weeklySlots: [{ weekday: 1, start: '09:00', end: '10:00' }],
      reminderMinutesBefore: 15,
      courseId: null,
      instructorId: null,
      termId: 't-1',
      schoolId: null,
    });
    expect([inputs[1]?.instructor, inputs[1]?.location]).toEqual([null, null]);
  });
});
