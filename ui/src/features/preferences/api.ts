import { invoke as defaultInvoke, type Invoke } from '../../services/ipc';
import { createLanguagePreference, LANGUAGE_CHANGED_EVENT } from '../../session/api';

export { LANGUAGE_CHANGED_EVENT };

export const EDUCATION_LEVELS = [
  'high_school',
  'undergraduate',
  'graduate',
  'vocational',
  'technical',
  'test_prep',
  'continuing_ed',
] as const;
export type EducationLevel = (typeof EDUCATION_LEVELS)[number];

const COUNTRY = /^[A-Z]{2}$/;

function isEducationLevel(code: string): code is EducationLevel {
  return (EDUCATION_LEVELS as readonly string[]).includes(code);
}

// The language and profile preferences as the native side keeps them.
export function createPreferences(
  invoke: Invoke = defaultInvoke,
  target: Pick<EventTarget, 'dispatchEvent'> = window,
) {
  return {
    ...createLanguagePreference(invoke, target),
    async getTranslationLayerEnabled(): Promise<boolean> {
      return (await invoke('get_translation_layer_enabled')) === true;
    },
    async setTranslationLayerEnabled(enabled: boolean): Promise<void> {
      await invoke('set_translation_layer_enabled', { enabled });
    },
    async getEducationLevels(): Promise<EducationLevel[]> {
      const value = await invoke('get_education_levels');
      if (typeof value !== 'string') return [];
      return value
        .split(',')
        .map((piece) => piece.trim())
        .filter(isEducationLevel);
    },
    async setEducationLevels(levels: readonly string[]): Promise<void> {
      await invoke('set_education_levels', { levels: levels.filter(isEducationLevel).join(',') });
    },
    async getCountry(): Promise<string | null> {
      const value = await invoke('get_country');
      return typeof value === 'string' && COUNTRY.test(value) ? value : null;
    },
    async setCountry(country: string): Promise<void> {
      if (!COUNTRY.test(country)) throw new Error(`Invalid country code: ${country}`);
      await invoke('set_country', { country });
    },
  };
}

export type Preferences = ReturnType<typeof createPreferences>;
