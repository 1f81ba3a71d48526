import { describe, expect, it } from 'vitest';
import { buildPatch, classPayload, parseWeeklySlots, toSchoolClass } from './convert';

describe('parseWeeklySlots', () => {
  it.each([
    ['not JSON', '{oops', []],
    ['an object', '{"weekday":1,"start":"10:00","end":"11:00"}', []],
    ['null', 'null', []],
    ['an empty array', '[]', []],
    [
      'an element without end among good ones',
      '[{"weekday":1,"start":"10:00","end":"10:50"},{"weekday":3,"start":"10:00"},null,7,' +
        '{"weekday":"3","start":"1","end":"2"},{"weekday":3,"start":"14:00","end":"15:00","x":1}]',
      [
        { weekday: 1, start: '10:00', end: '10:50' },
        { weekday: 3, start: '14:00', end: '15:00' },
      ],
    ],
  ])('%s', (_name, text, slots) => {
    expect(parseWeeklySlots(text)).toEqual(slots);
  });
});

describe('row conversion', () => {
  it('turns a class row into the camelCase class, slots parsed and unknown keys dropped', () => {
    const converted = toSchoolClass({
      id: 'class-1',
      folder_id: 'folder-1',
      name: 'Physics',
      instructor: null,
      location: 'Room 4',
      color: null,
      starts_on: '2026-01-05',
      ends_on: '2026-03-16',
      weekly_slots: '[{"weekday":1,"start":"10:00","end":"10:50"}]',
      reminder_minutes_before: 10,
      created_at: 'c',
      updated_at: 'u',
      course_id: null,
      instructor_id: 'instructor-1',
      term_id: null,
      deleted_at: null,
    });
    expect(converted).toEqual({
      id: 'class-1',
      folderId: 'folder-1',
      name: 'Physics',
      instructor: null,
      location: 'Room 4',
      color: null,
      startsOn: '2026-01-05',
      endsOn: '2026-03-16',
      weeklySlots: [{ weekday: 1, start: '10:00', end: '10:50' }],
      reminderMinutesBefore: 10,
      createdAt: 'c',
      updatedAt: 'u',
      courseId: null,
      instructorId: 'instructor-1',
      termId: null,
      schoolId: null,
    });
  });

  it('sends every optional creation value as null and the slots as JSON text', () => {
    const payload = classPayload({
      name: 'Physics',
      startsOn: '2026-01-05',
      endsOn: '2026-03-16',
      weeklySlots: [{ weekday: 1, start: '10:00', end: '10:50' }],
      reminderMinutesBefore: 5,
    });
    expect(payload).toMatchObject({
      instructor: null,
      location: null,
      color: null,
      folderId: null,
      schoolId: null,
      weeklySlots: '[{"weekday":1,"start":"10:00","end":"10:50"}]',
    });
  });
});

describe('buildPatch', () => {
  it.each([
    ['only name', { name: 'Optics' }, false, { name: 'Optics' }],
    ['null slots are not sent', { weeklySlots: null, name: 'A' }, false, { name: 'A' }],
    ['an empty slot list is sent', { weeklySlots: [] }, false, { weeklySlots: '[]' }],
    ['null clears', { instructor: null }, false, { instructor: null }],
    [
      'backend keys are snake_case',
      { startsOn: '2026-01-01', reminderMinutesBefore: 0, schoolId: null, weeklySlots: [] },
      true,
      { starts_on: '2026-01-01', reminder_minutes_before: 0, school_id: null, weekly_slots: '[]' },
    ],
  ])('%s', (_name, patch, snake, sent) => {
    expect(buildPatch(patch, snake)).toEqual(sent);
  });
});
