import type { ReactNode } from 'react';
import { AlertCircleIcon, ListChecksIcon, MicIcon, SparklesIcon } from './icons';

const STYLES: Record<string, { icon: ReactNode; tone: string }> = {
  action_items: { icon: <ListChecksIcon />, tone: 'blue' },
  recording: { icon: <MicIcon />, tone: 'red' },
  system: { icon: <AlertCircleIcon />, tone: 'amber' },
  briefing: { icon: <SparklesIcon />, tone: 'violet' },
};

// The small rounded tile in front of an entry; unknown categories look like "system".
export function CategoryTile({ category }: { category: string }) {
  const style = STYLES[category] ?? STYLES['system']!;
  return (
    <span className="category-tile" data-tone={style.tone} data-testid="category-tile">
      {style.icon}
    </span>
  );
}
