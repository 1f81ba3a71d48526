import { describe, expect, it, vi } from 'vitest';
import { expandOccurrences, findCurrentAndNext } from './occurrences';
import { makeClass, makeException } from './testing';

// Mondays and Wednesdays 10:00–10:50; 2026-03-02 is a Monday.
const physics = makeClass({
  location: 'Room 4',
  weeklySlots: [
    { weekday: 1, start: '10:00', end: '10:50' },
    { weekday: 3, start: '10:00', end: '10:50' },
  ],
});

const summary = (list: ReturnType<typeof expandOccurrences>) =>
  list.map((o) => `${o.date} ${o.start}-${o.end} ${o.location} ${o.isRescheduled ? 'R' : '-'}`);

describe('expandOccurrences', () => {
  it('applies cancels and reschedules, also one moved in from outside the margin', () => {
    const exceptions = [
      makeException({ kind: 'cancel', originalDate: '2026-03-02' }),
      // Moved from three weeks earlier onto Thursday of the range.
      makeException({
        kind: 'reschedule',
        originalDate: '2026-02-16',
        newDate: '2026-03-05',
        newStart: '15:00',
        newEnd: '15:50',
      }),
      makeException({
        kind: 'reschedule',
        originalDate: '2026-03-04',
        slotIndex: 1,
        newLocation: 'Hall B',
      }),
    ];
    expect(summary(expandOccurrences([physics], exceptions, '2026-03-01', '2026-03-07'))).toEqual([
      '2026-03-04 10:00-10:50 Hall B -',
    ]);
    // The 7-day margin finds the move from a week before the range.
    exceptions[1] = makeException({
      kind: 'reschedule',
      originalDate: '2026-02-23',
      newDate: '2026-03-05',
      newStart: '15:00',
      newEnd: '15:50',
    });
    expect(summary(expandOccurrences([physics], exceptions, '2026-03-01', '2026-03-07'))).toEqual([
      '2026-03-04 10:00-10:50 Hall B -',
      '2026-03-05 15:00-15:50 Room 4 R',
    ]);
  });

  it('keeps to the class dates, and the later of two exceptions for one slot wins', () => {
    const short = { ...physics, startsOn: '2026-03-04', endsOn: '2026-03-09' };
    const exceptions = [
      makeException({ kind: 'cancel', originalDate: '2026-03-09' }),
      makeException({ kind: 'reschedule', originalDate: '2026-03-09', newStart: '11:00' }),
    ];
    expect(
      summary(expandOccurrences([short], exceptions, '2026-03-01', '2026-03-31')).map((s) =>
        s.slice(0, 22),
      ),
    ).toEqual(['2026-03-04 10:00-10:50', '2026-03-09 11:00-10:50']);
  });

  it('skips a malformed class, slot or exception and reports each, keeping the rest', () => {
    const onSkip = vi.fn();
    const classes = [
      makeClass({ id: 'class-bad', startsOn: '2026/01/05', weeklySlots: physics.weeklySlots }),
      makeClass({
        id: 'class-2',
        weeklySlots: [
          { weekday: 1, start: '9am', end: '10:00' },
          { weekday: 1, start: '12:00', end: '12:50' },
        ],
      }),
    ];
    const exceptions = [
      makeException({
        classId: 'class-2',
        kind: 'reschedule',
        originalDate: '2026-03-02',
        slotIndex: 1,
        newStart: '1pm',
      }),
    ];
    const found = expandOccurrences(classes, exceptions, '2026-03-02', '2026-03-02', onSkip);
    expect(found.map((o) => `${o.classId} ${o.slotIndex} ${o.start}`)).toEqual(['class-2 1 12:00']);
    expect(onSkip.mock.calls.map((call) => call[0])).toEqual([
      'exception classexc-2026-03-02',
      'class class-bad',
      'slot 0 of class class-2',
    ]);
  });
});

describe('findCurrentAndNext', () => {
  const chemistry = makeClass({
    id: 'class-2',
    name: 'Chemistry',
    weeklySlots: [{ weekday: 1, start: '10:30', end: '11:30' }],
  });
  const biology = makeClass({
    id: 'class-3',
    name: 'Biology',
    weeklySlots: [{ weekday: 2, start: '08:00', end: '09:00' }],
  });

  it.each([
    ['two running: the one that sorts last', '2026-03-02T10:40', 'Chemistry', 'Biology'],
    ['before both', '2026-03-02T09:00', null, 'Physics'],
    ['between days: next is tomorrow within 24 h', '2026-03-02T20:00', null, 'Biology'],
  ])('%s', (_name, at, current, next) => {
    const answer = findCurrentAndNext([physics, chemistry, biology], [], new Date(at));
    expect([answer.current?.className ?? null, answer.next?.className ?? null]).toEqual([
      current,
      next,
    ]);
  });
});
