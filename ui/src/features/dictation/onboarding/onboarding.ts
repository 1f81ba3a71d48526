// The dictation onboarding's steps and when each lets the user go on.
export const ONBOARDING_STEPS = 6;
export const AX_POLL_MS = 1500;

export const STEP = {
  intro: 0,
  microphone: 1,
  accessibility: 2,
  context: 3,
  shortcut: 4,
  tryIt: 5,
};

export function clampStep(step: number | null | undefined): number {
  if (typeof step !== 'number' || Number.isNaN(step)) return 0;
  return Math.min(ONBOARDING_STEPS - 1, Math.max(0, Math.trunc(step)));
}

export interface Grants {
  microphone: boolean;
  accessibility: boolean;
}

export function canGoOn(step: number, grants: Grants): boolean {
  if (step === STEP.microphone) return grants.microphone;
  if (step === STEP.accessibility) return grants.accessibility;
  return true;
}

// The main button's text key on a step.
export function primaryKey(step: number): string {
  if (step === 0) return 'dictation.onboarding.ctaStart';
  if (step === ONBOARDING_STEPS - 1) return 'dictation.onboarding.ctaFinish';
  return 'common.next';
}

// The exclusion list with `text` appended, or null when it adds nothing (blank, or already
// listed ignoring case).
export function addExclusion(list: readonly string[], text: string): string[] | null {
  const entry = text.trim();
  if (!entry) return null;
  const lower = entry.toLowerCase();
  if (list.some((other) => other.toLowerCase() === lower)) return null;
  return [...list, entry];
}
