import { Check } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { passwordStrength, STRENGTH_CHECKS } from './passwordStrength';

const LEVEL_KEYS = {
  weak: 'auth.strengthWeak',
  medium: 'auth.strengthMedium',
  strong: 'auth.strengthStrong',
} as const;

export function PasswordStrengthMeter({ password }: { password: string }) {
  const { t } = useTranslation();
  const { score, level } = passwordStrength(password);
  return (
    <div className="strength" data-level={level} data-testid="strength-meter">
      <div className="strength-row">
        <div className="strength-bar" aria-hidden="true">
          <div className="strength-fill" style={{ width: `${(score / 5) * 100}%` }} />
        </div>
        <span className="strength-label" data-testid="strength-label">
          {password ? t(LEVEL_KEYS[level]) : ''}
        </span>
      </div>
      <ul className="strength-checks">
        {STRENGTH_CHECKS.slice(0, 4).map((check) => {
          const met = check.test(password);
          return (
            <li key={check.id} data-met={met ? '' : undefined}>
              <Check size={12} aria-hidden="true" />
              {t(check.labelKey)}
            </li>
          );
        })}
      </ul>
    </div>
  );
}
