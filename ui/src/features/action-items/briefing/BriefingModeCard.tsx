import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';

import { Card } from '../../../components';
import { useActionItemsContext } from '../ActionItemsProvider';
import '../actionItems.css';

const CHOICES = [
  { mode: 'game_plan', label: 'briefing.gamePlanLabel', description: 'briefing.gamePlanDesc' },
  { mode: 'themes', label: 'briefing.themesLabel', description: 'briefing.themesDesc' },
  { mode: 'stale', label: 'briefing.staleLabel', description: 'briefing.staleDesc' },
] as const;

// The General tab's card that sets how the daily briefing sorts the open items.
export function BriefingModeCard() {
  const { t } = useTranslation();
  const { service } = useActionItemsContext();
  const [mode, setMode] = useState('game_plan');
  useEffect(() => {
    let live = true;
    service
      .getBriefingMode()
      .then((stored) => {
        if (live && typeof stored === 'string') setMode(stored);
      })
      .catch((error: unknown) =>
        console.error('[BriefingModeCard] Failed to read briefing mode:', error),
      );
    return () => {
      live = false;
    };
  }, [service]);
  const choose = async (next: string) => {
    try {
      await service.setBriefingMode(next);
      setMode(next);
    } catch (error) {
      console.error('[BriefingModeCard] Failed to set briefing mode:', error);
    }
  };
  return (
    <Card data-testid="briefing-mode-card">
      <div className="setting-text">
        <h3 className="setting-title">{t('briefing.dailyBriefing')}</h3>
        <p className="setting-description">{t('briefing.chooseMode')}</p>
      </div>
      <div className="ai-mode-choices" role="radiogroup" aria-label={t('briefing.dailyBriefing')}>
        {CHOICES.map((choice) => (
          <button
            key={choice.mode}
            type="button"
            role="radio"
            aria-checked={mode === choice.mode}
            className="choice-card"
            onClick={() => void choose(choice.mode)}
            data-testid={`briefing-choice-${choice.mode}`}
          >
            <span className="choice-card-title">{t(choice.label)}</span>
            <span className="ai-muted ai-small">{t(choice.description)}</span>
          </button>
        ))}
      </div>
    </Card>
  );
}
