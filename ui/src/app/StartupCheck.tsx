import type { ReactNode } from 'react';

// Holds the rest of the root back until the speech model of the current language is ready.
// The speech models come with transcription; until then there is nothing to wait for.
export function StartupCheck({ children }: { children: ReactNode }) {
  return <>{children}</>;
}
