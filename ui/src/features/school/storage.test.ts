import { describe, expect, it } from 'vitest';
import {
  getActiveSchool,
  getActiveTerm,
  getAppMode,
  getDefaultReminderMinutes,
  getOnboardingState,
  getWeekStartsOn,
  setActiveSchool,
  setActiveTerm,
  type KeyValueStorage,
} from './storage';

function memory(entries: Record<string, string> = {}) {
  const map = new Map(Object.entries(entries));
  const storage: KeyValueStorage = {
    getItem: (key) => map.get(key) ?? null,
    setItem: (key, value) => void map.set(key, value),
    removeItem: (key) => void map.delete(key),
  };
  return { storage, map };
}

const broken: KeyValueStorage = {
  getItem: () => {
    throw new Error('denied');
  },
  setItem: () => {
    throw new Error('denied');
  },
  removeItem: () => {
    throw new Error('denied');
  },
};

describe('school settings in local storage', () => {
  it.each([
    [undefined, 10],
    ['15', 15],
    ['0', 0],
    ['-5', 10],
    ['soon', 10],
    ['', 10],
    ['Infinity', 10],
  ])('default reminder %s reads as %d', (stored, minutes) => {
    const entries: Record<string, string> = {};
    if (stored !== undefined) entries['murnavel.school.defaultReminderMinutes'] = stored;
    expect(getDefaultReminderMinutes(memory(entries).storage)).toBe(minutes);
  });

  it('reads the mode and week start with their defaults, also when storage fails', () => {
    expect(getAppMode(memory({ 'murnavel.appMode': 'School' }).storage)).toBe('standard');
    expect(getAppMode(memory({ 'murnavel.appMode': 'school' }).storage)).toBe('school');
    expect(getWeekStartsOn(memory({ 'murnavel.school.weekStartsOn': '0' }).storage)).toBe(0);
    expect(getWeekStartsOn(memory({ 'murnavel.school.weekStartsOn': '6' }).storage)).toBe(1);
    expect([
      getAppMode(broken),
      getDefaultReminderMinutes(broken),
      getActiveSchool(broken),
    ]).toEqual(['standard', 10, null]);
    expect(() => setActiveSchool(null, broken)).not.toThrow();
  });

  it('carries the old tutorial flag over as a completed onboarding', () => {
    const { storage, map } = memory({ 'murnavel.school.tutorialSeen': 'true' });
    expect(getOnboardingState(storage)).toBe('completed');
    expect(map.get('murnavel.school.onboardingState')).toBe('completed');
    expect(getOnboardingState(memory({ 'murnavel.school.onboardingState': 'x' }).storage)).toBe(
      null,
    );
  });

  it('reads the active school and term only when their names are text', () => {
    const { storage, map } = memory({
      'murnavel.school.activeSchool': '{"id":"school-1","name":"MIT","country":7}',
      'murnavel.school.activeTerm': '{"id":"term-1","label":"Fall","kind":3}',
    });
    expect(getActiveSchool(storage)).toEqual({ id: 'school-1', name: 'MIT', country: null });
    expect(getActiveTerm(storage)).toEqual({
      id: 'term-1',
      label: 'Fall',
      kind: 'other',
      endsOn: null,
    });
    map.set('murnavel.school.activeSchool', '{"id":"school-1"}');
    expect(getActiveSchool(storage)).toBe(null);
    map.set('murnavel.school.activeSchool', '[not json');
    expect(getActiveSchool(storage)).toBe(null);
    setActiveTerm({ id: 'term-2', label: 'Spring', kind: 'semester', endsOn: null }, storage);
    setActiveSchool(null, storage);
    expect([...map.keys()]).toEqual([]);
  });
});
