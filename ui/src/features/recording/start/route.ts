import { isCloudLanguage, normalizeLanguage } from '../../../services/cloudLanguages';
import type { RouteDecision } from '../../../services/routingRecord';

export interface RouteInputs {
  forceCloud: boolean;
  isPrivate: boolean;
  isSignedIn: boolean;
  isOnline: boolean;
  cloudReachable: boolean;
  language: string;
}

// The first rule that holds decides the transcription route.
export function decideRoute(inputs: RouteInputs): RouteDecision {
  if (inputs.forceCloud) return { route: 'cloud', reason: 'force cloud mode (dev override)' };
  if (inputs.isPrivate) return { route: 'local', reason: 'meeting is private' };
  if (!inputs.isSignedIn) return { route: 'local', reason: 'not authenticated' };
  if (!inputs.isOnline) return { route: 'local', reason: 'offline' };
  if (!inputs.cloudReachable) return { route: 'local', reason: 'cloud unreachable' };
  const language = normalizeLanguage(inputs.language);
  if (isCloudLanguage(language)) return { route: 'cloud', reason: 'ok' };
  return { route: 'local', reason: `language "${language}" not supported by cloud` };
}

// The local engine a language needs: Kotoba for Japanese, Korean for Korean, else Whisper when
// chosen in the transcription settings, else Parakeet.
export type LocalEngine = 'kotoba' | 'korean' | 'whisper' | 'parakeet';
export function localEngineFor(language: string, provider: string | null): LocalEngine {
  const normalized = normalizeLanguage(language);
  if (normalized === 'ja') return 'kotoba';
  if (normalized === 'ko') return 'korean';
  return provider === 'localWhisper' ? 'whisper' : 'parakeet';
}

// The cloud stream's configuration: the backend's address as a WebSocket address with the
// meeting's stream path, the client key, the sign-in token and the 48 kHz source rate. Null
// without an address, a key or a token.
export function cloudStreamConfigFor(
  backendUrl: string,
  clientApiKey: string,
  token: string | null,
  meetingId: string,
  language: string,
): Record<string, unknown> | null {
  if (!backendUrl || !clientApiKey || !token) return null;
  const base = backendUrl
    .replace(/\/$/, '')
    .replace(/^http:/, 'ws:')
    .replace(/^https:/, 'wss:');
  return {
    url: `${base}/api/v1/meetings/${meetingId}/transcribe/stream`,
    api_key: clientApiKey,
    jwt: token,
    meeting_id: meetingId,
    language: normalizeLanguage(language),
    source_sample_rate: 48_000,
  };
}
