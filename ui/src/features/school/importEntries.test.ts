import { describe, expect, it } from 'vitest';
import { groupExtractedEntries, hasAcceptedExtension, mimeTypeForPath } from './importEntries';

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
