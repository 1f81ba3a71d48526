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

export function isEducationLevel(code: string): code is EducationLevel {
  return (EDUCATION_LEVELS as readonly string[]).includes(code);
}

// Whether the AI output is translated into the interface language, as the native side answers it.
export const getTranslationLayerReply = (invoke: Invoke = defaultInvoke): Promise<unknown> =>
  invoke('get_translation_layer_enabled');

export async function setTranslationLayerEnabled(
  enabled: boolean,
  invoke: Invoke = defaultInvoke,
): Promise<void> {
  await invoke('set_translation_layer_enabled', { enabled });
}

// The stored education levels, the known ones only.
export async function getEducationLevels(
  invoke: Invoke = defaultInvoke,
): Promise<EducationLevel[]> {
  const value = await invoke('get_education_levels');
  if (typeof value !== 'string') return [];
  return value
    .split(',')
    .map((piece) => piece.trim())
    .filter(isEducationLevel);
}

export async function setEducationLevels(
  levels: readonly string[],
  invoke: Invoke = defaultInvoke,
): Promise<void> {
  await invoke('set_education_levels', { levels: levels.filter(isEducationLevel).join(',') });
}

// The stored country code; null when none or not two capitals.
export async function getCountry(invoke: Invoke = defaultInvoke): Promise<string | null> {
  const value = await invoke('get_country');
  return typeof value === 'string' && COUNTRY.test(value) ? value : null;
}

export async function setCountry(country: string, invoke: Invoke = defaultInvoke): Promise<void> {
  if (!COUNTRY.test(country)) throw new Error(`Invalid country code: ${country}`);
  await invoke('set_country', { country });
}

// The language and profile preferences as the native side keeps them.
export function createPreferences(
  invoke: Invoke = defaultInvoke,
  target: Pick<EventTarget, 'dispatchEvent'> = window,
) {
  return {
    ...createLanguagePreference(invoke, target),
    async getTranslationLayerEnabled(): Promise<boolean> {
      return (await getTranslationLayerReply(invoke)) === true;
    },
    setTranslationLayerEnabled: (enabled: boolean) => setTranslationLayerEnabled(enabled, invoke),
    getEducationLevels: () => getEducationLevels(invoke),
    setEducationLevels: (levels: readonly string[]) => setEducationLevels(levels, invoke),
    getCountry: () => getCountry(invoke),
    setCountry: (country: string) => setCountry(country, invoke),
  };
}

export type Preferences = ReturnType<typeof createPreferences>;
