import { describe, expect, it, vi } from 'vitest';
import {
  classEditPatch,
  formatSchedule,
  initialForm,
  newClassInput,
  resolveCatalogIds,
  unresolvedIds,
  validateClassForm,
  withAddedSlot,
  withSlotStart,
  type ClassEditorForm,
} from './classForm';
import { makeClass } from '../testing';

const form = (overrides: Partial<ClassEditorForm> = {}): ClassEditorForm => ({
  name: 'Physics',
  instructor: '',
  location: '',
  color: 'blue',
  startsOn: '2026-01-05',
  endsOn: '2026-03-16',
  reminderMinutesBefore: 10,
  slots: [{ weekday: 1, start: '10:00', end: '10:50' }],
  school: '',
  term: '',
  course: '',
  ...overrides,
});

describe('formatSchedule', () => {
  it.each([
    [[], 'No schedule'],
    [
      [
        { weekday: 3, start: '10:00', end: '10:50' },
        { weekday: 5, start: '14:00', end: '15:30' },
        { weekday: 1, start: '10:00', end: '10:50' },
      ],
      'Mon, Wed 10:00-10:50 · Fri 14:00-15:30',
    ],
    [
      [
        { weekday: 2, start: '09:00', end: '10:00' },
        { weekday: 4, start: '09:00', end: '10:00' },
      ],
      'Tue, Thu 09:00-10:00',
    ],
  ])('%#', (slots, text) => {
    expect(formatSchedule(slots)).toBe(text);
  });
});

describe('validateClassForm', () => {
  it.each([
    [{ name: '  ' }, 'Name is required'],
    [{ endsOn: '' }, 'Start and end dates are required'],
    [{ startsOn: '2026-04-01' }, 'Start date must be on or before end date'],
    [{ endsOn: '2026-01-05' }, null],
    [{ slots: [] }, 'At least one weekly time is required'],
    [
      { slots: [{ weekday: 1, start: '10:00', end: '' }] },
      'All weekly times must have start and end',
    ],
    [
      { slots: [{ weekday: 1, start: '10:00', end: '10:00' }] },
      'Each slot must end after it starts',
    ],
    [
      { slots: [{ weekday: 1, start: '11:00', end: '10:00' }] },
      'Each slot must end after it starts',
    ],
  ])('%o → %s', (overrides, message) => {
    expect(validateClassForm(form(overrides))).toBe(message);
  });
});

describe('slot editing', () => {
  it.each([
    ['the first slot gives the length', '09:00', '10:30', '13:00', '14:30'],
    ['an invalid first slot means 50 minutes', '10:00', '09:00', '13:00', '13:50'],
    ['the end is capped at 23:59', '10:00', '10:50', '23:30', '23:59'],
  ])('%s', (_name, firstStart, firstEnd, newStart, newEnd) => {
    const slots = [
      { weekday: 1, start: firstStart, end: firstEnd },
      { weekday: 3, start: '08:00', end: '08:50' },
    ];
    expect(withSlotStart(slots, 1, newStart)[1]).toEqual({
      weekday: 3,
      start: newStart,
      end: newEnd,
    });
  });

  it('an added slot is a Monday at 10:00 of the slot length', () => {
    expect(withAddedSlot([{ weekday: 2, start: '09:00', end: '10:30' }])[1]).toEqual({
      weekday: 1,
      start: '10:00',
      end: '11:30',
    });
  });
});

describe('initialForm', () => {
  it('prefills a new class from the active school and term, else 90 days on', () => {
    const context = {
      today: new Date(2026, 0, 5, 12),
      defaultReminder: 15,
      activeSchool: { id: 'school-1', name: 'MIT', country: 'US' },
      activeTerm: { id: 'term-1', label: 'Spring 2026', kind: 'semester', endsOn: '2026-05-05' },
    };
    expect(initialForm(null, context)).toMatchObject({
      startsOn: '2026-01-05',
      endsOn: '2026-05-05',
      reminderMinutesBefore: 15,
      school: 'MIT',
      term: 'Spring 2026',
    });
    expect(initialForm(null, { ...context, activeTerm: null }).endsOn).toBe('2026-04-05');
    expect(initialForm(makeClass({ weeklySlots: [] }), context).slots).toEqual([
      { weekday: 1, start: '10:00', end: '10:50' },
    ]);
  });
});

describe('catalog links', () => {
  const catalog = () => ({
    createOrFindSchool: vi.fn(async () => ({ id: 'school-new' }) as never),
    createOrFindTerm: vi.fn(async () => ({ id: 'term-new' }) as never),
    createOrFindCourse: vi.fn(async () => ({ id: 'course-new' }) as never),
    createOrFindInstructor: vi.fn(async () => ({ id: 'instructor-new' }) as never),
  });
  const active = {
    school: { id: 'school-1', name: 'MIT', country: 'US' },
    term: { id: 'term-1', label: 'Spring 2026', kind: 'semester', endsOn: null },
  };

  it('a blank school field resolves nothing and asks nothing', async () => {
    const services = catalog();
    const push = vi.fn();
    expect(
      await resolveCatalogIds(form({ instructor: 'Dr. Lee' }), active, services, push),
    ).toEqual(unresolvedIds());
    expect(services.createOrFindInstructor).not.toHaveBeenCalled();
    expect(push).not.toHaveBeenCalled();
  });

  it('the active school and term match ignoring case; the rest is found or created', async () => {
    const services = catalog();
    const push = vi.fn();
    const ids = await resolveCatalogIds(
      form({ school: ' mit ', term: 'spring 2026', course: ' Mechanics ', instructor: ' Dr. Lee' }),
      active,
      services,
      push,
    );
    expect(ids).toEqual({
      courseId: 'course-new',
      instructorId: 'instructor-new',
      termId: 'term-1',
      resolved: true,
      schoolId: 'school-1',
    });
    expect(services.createOrFindSchool).not.toHaveBeenCalled();
    expect(services.createOrFindCourse).toHaveBeenCalledWith({
      schoolId: 'school-1',
      title: 'Mechanics',
    });
    expect(services.createOrFindInstructor).toHaveBeenCalledWith({
      schoolId: 'school-1',
      name: 'Dr. Lee',
    });
    expect(push).toHaveBeenCalledTimes(1);
  });

  it('another school is found by name and its term created', async () => {
    const services = catalog();
    const ids = await resolveCatalogIds(
      form({ school: 'ETH', term: 'Spring 2026' }),
      active,
      services,
      vi.fn(),
    );
    expect(services.createOrFindSchool).toHaveBeenCalledWith({ name: 'ETH' });
    expect(services.createOrFindTerm).toHaveBeenCalledWith({
      schoolId: 'school-new',
      label: 'Spring 2026',
      kind: 'other',
    });
    expect([ids.schoolId, ids.termId]).toEqual(['school-new', 'term-new']);
  });

  it('an edit sends links only when the form resolved them; a creation always names the school', () => {
    const typed = form({ instructor: ' Dr. Lee ', location: '   ' });
    expect(classEditPatch(typed, unresolvedIds())).not.toHaveProperty('schoolId');
    expect(classEditPatch(typed, unresolvedIds())).not.toHaveProperty('termId');
    expect(
      classEditPatch(typed, {
        ...unresolvedIds(),
        resolved: true,
        schoolId: 'school-1',
        termId: 't',
      }),
    ).toMatchObject({ schoolId: 'school-1', termId: 't', instructor: 'Dr. Lee', location: null });
    expect(newClassInput(typed, unresolvedIds(), null)).toMatchObject({
      schoolId: null,
      courseId: null,
      termId: null,
    });
    expect(newClassInput(typed, unresolvedIds(), active.school).schoolId).toBe('school-1');
  });
});
