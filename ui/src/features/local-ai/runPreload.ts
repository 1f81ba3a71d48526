import type { LocalAiApi } from './api';
import { decidePreload, preloadLogLine } from './preloadDecision';

export interface PreloadDeps {
  api: Pick<
    LocalAiApi,
    | 'setCloudRouteActive'
    | 'getLanguagePreference'
    | 'preloadLocalTranscriptionModel'
    | 'ensureLlmReadyForLanguage'
  >;
  signedIn: boolean;
  online: boolean;
  log: Pick<Console, 'log' | 'warn'>;
}

// The start-up preload: reports the route, then starts the loads the decision asks for
// without waiting for them. Never rejects.
export async function runPreload({ api, signedIn, online, log }: PreloadDeps): Promise<void> {
  const language = await api.getLanguagePreference().then(
    (stored) => stored ?? 'en',
    () => 'en',
  );
  const decision = decidePreload({ signedIn, online, language });
  log.log(preloadLogLine(decision));
  try {
    await api.setCloudRouteActive(signedIn && online);
  } catch {
    // the route flag is best effort; the native side keeps its last value
  }
  if (decision.transcription.preload) {
    api.preloadLocalTranscriptionModel().catch((error: unknown) => {
      log.warn('[LocalAiPreload] transcription preload failed (loads on first recording):', error);
    });
  }
  if (decision.assistant.preload) {
    api.ensureLlmReadyForLanguage(language || 'en').catch((error: unknown) => {
      log.warn(
        '[LocalAiPreload] AI assistant preload failed (retry from the AI indicator):',
        error,
      );
    });
  }
}
