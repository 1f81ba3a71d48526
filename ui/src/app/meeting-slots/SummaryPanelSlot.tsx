import { lazy, Suspense } from 'react';
import type { SummaryPanelSlotProps } from '../../features/meetings';

// The panel and its editor load with the meeting page, never at start-up.
const Adapter = lazy(() =>
  import('./SummaryPanelAdapter').then((m) => ({ default: m.SummaryPanelAdapter })),
);

// The meeting page's summary place, filled by the summaries feature's panel.
export function SummaryPanelSlot(props: SummaryPanelSlotProps) {
  return (
    <Suspense fallback={null}>
      <Adapter {...props} />
    </Suspense>
  );
}
