// Whether the local speech model and the local language model will be needed at this start.

// Languages the cloud transcription route serves (the recording route decision uses the same).
export const CLOUD_TRANSCRIPTION_LANGUAGES: readonly string[] = [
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
];

// Empty gives "en"; else lower-cased and cut at the first "-"; "auto" and "auto-translate"
// give "en".
export function normalizeLanguage(code: string): string {
  if (code === '') return 'en';
  const lower = code.toLowerCase();
  if (lower === 'auto' || lower === 'auto-translate') return 'en';
  return lower.split('-')[0] ?? 'en';
}

export interface PreloadChoice {
  preload: boolean;
  reason: string;
}

export interface PreloadDecision {
  transcription: PreloadChoice;
  assistant: PreloadChoice;
}

export interface PreloadInputs {
  signedIn: boolean;
  online: boolean;
  language: string;
}

export function decidePreload({ signedIn, online, language }: PreloadInputs): PreloadDecision {
  const normalized = normalizeLanguage(language);
  let transcription: PreloadChoice;
  if (!signedIn) transcription = { preload: true, reason: 'not authenticated' };
  else if (!online) transcription = { preload: true, reason: 'offline' };
  else if (CLOUD_TRANSCRIPTION_LANGUAGES.includes(normalized))
    transcription = { preload: false, reason: 'cloud route' };
  else
    transcription = {
      preload: true,
      reason: `language "${normalized}" not supported by cloud`,
    };
  const assistant: PreloadChoice = signedIn
    ? { preload: false, reason: 'cloud AI user' }
    : { preload: true, reason: 'not authenticated' };
  return { transcription, assistant };
}

function word(choice: PreloadChoice): string {
  return choice.preload ? 'preload local' : 'skip';
}

export function preloadLogLine({ transcription, assistant }: PreloadDecision): string {
  return (
    `[LocalAiPreload] transcription: ${word(transcription)} (${transcription.reason}); ` +
    `AI assistant: ${word(assistant)} (${assistant.reason})`
  );
}
