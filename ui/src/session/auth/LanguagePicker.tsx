import { Check, Globe } from 'lucide-react';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Button, Popover } from '../../components';
import { createLanguagePreference } from '../api';
import { LANGUAGES } from '../i18n';
import { LANGUAGE_PICK_KEY } from './controller';

const preferences = createLanguagePreference();

// Picks the interface language before signing in; the pick is kept for the next settings pull.
export function LanguagePicker({
  setNative = (code: string) => preferences.setLanguage(code),
}: {
  setNative?: (code: string) => Promise<void>;
}) {
  const { t, i18n } = useTranslation();
  const [open, setOpen] = useState(false);
  const current = LANGUAGES.find((language) => language.code === i18n.language) ?? LANGUAGES[0]!;

  const pick = async (code: string) => {
    setOpen(false);
    try {
      await setNative(code);
    } catch (error) {
      console.error('[AuthModal] setLanguage failed:', error);
    }
    try {
      localStorage.setItem(LANGUAGE_PICK_KEY, code);
    } catch {
      // the pick then only switches this page
    }
    await i18n.changeLanguage(code);
  };

  return (
    <Popover
      open={open}
      onOpenChange={setOpen}
      align="end"
      width={200}
      trigger={
        <Button
          variant="ghost"
          size="sm"
          icon={<Globe size={14} />}
          aria-label={t('auth.language')}
          data-testid="language-picker"
        >
          {current.nativeName}
        </Button>
      }
    >
      <ul className="menu" role="listbox" aria-label={t('auth.language')}>
        {LANGUAGES.map((language) => (
          <li key={language.code}>
            <button
              type="button"
              role="option"
              aria-selected={language.code === current.code}
              className="menu-item"
              onClick={() => void pick(language.code)}
            >
              <span>{language.nativeName}</span>
              {language.code === current.code && <Check size={14} aria-hidden="true" />}
            </button>
          </li>
        ))}
      </ul>
    </Popover>
  );
}
