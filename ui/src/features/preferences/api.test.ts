import { describe, expect, it } from 'vitest';
import { createPreferences, LANGUAGE_CHANGED_EVENT } from './api';

function fake(answers: Record<string, unknown>) {
  const calls: Array<[string, unknown]> = [];
  const events: Event[] = [];
  const invoke = (command: string, args?: unknown) => {
    calls.push([command, args]);
    // The bridge rejects with the native side's text.
    const answer = answers[command];
    if (answer instanceof Error) return Promise.reject(answer.message);
    return Promise.resolve(answer ?? null);
  };
  const target = {
    dispatchEvent: (event: Event) => {
      events.push(event);
      return true;
    },
  };
  return { prefs: createPreferences(invoke, target), calls, events };
}

describe('preferences', () => {
  it('tells the window after a stored language, not after a failed one', async () => {
    const ok = fake({});
    await ok.prefs.setLanguage('ja');
    expect(ok.events.map((e) => e.type)).toEqual([LANGUAGE_CHANGED_EVENT]);

    const failing = fake({ set_language_preference: new Error('Failed to persist') });
    await expect(failing.prefs.setLanguage('ja')).rejects.toBe('Failed to persist');
    expect(failing.events).toEqual([]);
  });

  it.each([
    [null, []],
    ['graduate, astronaut ,high_school', ['graduate', 'high_school']],
    [' test_prep ', ['test_prep']],
  ])('reads education levels %j as %j', async (stored, expected) => {
    const { prefs } = fake({ get_education_levels: stored });
    expect(await prefs.getEducationLevels()).toEqual(expected);
  });

  it('writes education levels filtered and joined without spaces', async () => {
    const { prefs, calls } = fake({});
    await prefs.setEducationLevels(['graduate', 'astronaut', 'vocational']);
    expect(calls).toEqual([['set_education_levels', { levels: 'graduate,vocational' }]]);
  });

  it.each([
    ['GB', 'GB'],
    ['gb', null],
    ['GBR', null],
    [null, null],
  ])('shows a stored country %j as %j', async (stored, shown) => {
    const { prefs } = fake({ get_country: stored });
    expect(await prefs.getCountry()).toBe(shown);
  });

  it('refuses a country that is not two upper-case letters before calling', async () => {
    const { prefs, calls } = fake({});
    await expect(prefs.setCountry('us')).rejects.toThrow('Invalid country code: us');
    expect(calls).toEqual([]);
    await prefs.setCountry('US');
    expect(calls).toEqual([['set_country', { country: 'US' }]]);
  });
});
