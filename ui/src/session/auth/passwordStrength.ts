export interface StrengthCheck {
  id: 'length' | 'upper' | 'lower' | 'digit' | 'special';
  labelKey: string;
  test: (password: string) => boolean;
}

const SPECIAL = /[!@#$%^&*(),.?":{}|<>]/;

export const STRENGTH_CHECKS: readonly StrengthCheck[] = [
  { id: 'length', labelKey: 'auth.check8Chars', test: (p) => p.length >= 8 },
  { id: 'upper', labelKey: 'auth.checkUppercase', test: (p) => /[A-Z]/.test(p) },
  { id: 'lower', labelKey: 'auth.checkLowercase', test: (p) => /[a-z]/.test(p) },
  { id: 'digit', labelKey: 'auth.checkNumber', test: (p) => /[0-9]/.test(p) },
  { id: 'special', labelKey: 'auth.checkSpecial', test: (p) => SPECIAL.test(p) },
];

export type StrengthLevel = 'weak' | 'medium' | 'strong';

export function passwordStrength(password: string): { score: number; level: StrengthLevel } {
  const score = STRENGTH_CHECKS.filter((check) => check.test(password)).length;
  const level: StrengthLevel = score < 3 ? 'weak' : score < 5 ? 'medium' : 'strong';
  return { score, level };
}
