import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Button } from '../../../components';
import { displayShortcut, shortcutFromKeyPress } from './shortcut';

// Listens for one key press on the window, ahead of every other handler.
export function ShortcutRecorder({
  value,
  onChange,
}: {
  value: string;
  onChange: (text: string) => void;
}) {
  const { t } = useTranslation();
  const [listening, setListening] = useState(false);
  useEffect(() => {
    if (!listening) return;
    const onKey = (event: KeyboardEvent) => {
      event.preventDefault();
      event.stopPropagation();
      if (event.code === 'Escape') return setListening(false);
      const text = shortcutFromKeyPress(event);
      if (!text) return;
      setListening(false);
      onChange(text);
    };
    const onBlur = () => setListening(false);
    window.addEventListener('keydown', onKey, true);
    window.addEventListener('blur', onBlur);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener('blur', onBlur);
    };
  }, [listening, onChange]);
  return (
    <Button
      variant="secondary"
      aria-pressed={listening}
      data-testid="dictation-shortcut-recorder"
      onClick={() => setListening((on) => !on)}
    >
      {listening ? t('dictation.settings.pressKeys') : displayShortcut(value)}
    </Button>
  );
}
