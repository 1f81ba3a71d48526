import { MessageCircle } from 'lucide-react';
import { lazy, Suspense, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import type { AssistantSlotProps } from '../../features/meetings';
import './assistantSlot.css';

// The panel and its service load on the first opening.
const Drawer = lazy(() =>
  Promise.all([
    import('../../features/assistant/AskMurnaPanel'),
    import('../../features/assistant/pageService'),
  ]).then(([panel, service]) => ({
    default: (props: Omit<Parameters<typeof panel.AskMurnaPanel>[0], 'service'>) => (
      <panel.AskMurnaPanel {...props} service={service.pageRagService()} />
    ),
  })),
);

// The page's notes column, whose width the drawer takes.
function notesColumnWidth(): number {
  return document.querySelector('.meeting-side')?.getBoundingClientRect().width ?? 0;
}

// The meeting assistant on the meeting page: a round button at the bottom right (once the
// meeting has generated notes) and the side panel it opens. The page stays usable; a press
// outside the panel (and outside its dialogs and toasts) closes it.
export function AssistantSlot({
  meetingId,
  hasSummary,
  onSourceClick,
  getNotesMarkdown,
  onNotesApply,
}: AssistantSlotProps) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const [width, setWidth] = useState(0);
  const area = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    const onPress = (event: PointerEvent) => {
      const target = event.target as Element | null;
      if (!target || area.current?.contains(target)) return;
      if (target.closest('[role="dialog"], [data-sonner-toaster]')) return;
      setOpen(false);
    };
    document.addEventListener('pointerdown', onPress);
    return () => document.removeEventListener('pointerdown', onPress);
  }, [open]);

  return (
    <div ref={area}>
      {hasSummary && !open && (
        <button
          type="button"
          className="assistant-open"
          aria-label={t('assistant.title')}
          title={t('assistant.title')}
          data-testid="ask-murna-open"
          onClick={() => {
            setWidth(notesColumnWidth());
            setOpen(true);
          }}
        >
          <MessageCircle size={20} aria-hidden="true" />
        </button>
      )}
      {open && (
        <Suspense fallback={null}>
          <Drawer
            open
            onOpenChange={setOpen}
            meetingId={meetingId}
            drawerWidth={width}
            getNotesMarkdown={getNotesMarkdown}
            onNotesApply={onNotesApply}
            onSourceClick={onSourceClick}
          />
        </Suspense>
      )}
    </div>
  );
}
