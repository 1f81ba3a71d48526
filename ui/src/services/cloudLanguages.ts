// Meeting languages the cloud live transcription serves; the recording route and the start-up
// preload of the local models both read them.
export const CLOUD_LANGUAGES = [
  'en',
  'es',
  'de',
  'fr',
  'pt',
  'it',
  'tr',
  'nl',
  'sv',
  'no',
  'da',
  'fi',
  'hi',
  'vi',
  'ar',
  'he',
  'ja',
  'zh',
  'ko',
] as const;

export const isCloudLanguage = (language: string): boolean =>
  (CLOUD_LANGUAGES as readonly string[]).includes(language);

// "" gives "en"; else the lower-cased part before the first "-", with "auto" and
// "auto-translate" read as "en".
export function normalizeLanguage(language: string): string {
  if (!language) return 'en';
  const lowered = language.toLowerCase();
  if (lowered === 'auto' || lowered === 'auto-translate') return 'en';
  return lowered.split('-')[0] ?? 'en';
}
