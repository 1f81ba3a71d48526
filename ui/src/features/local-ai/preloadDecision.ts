import { isCloudLanguage, normalizeLanguage } from '../../services/cloudLanguages';

// Whether the local speech model and the local language model will be needed at this start.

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
  else if (isCloudLanguage(normalized)) transcription = { preload: false, reason: 'cloud route' };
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
