import { useCallback, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';
import { notify } from '../../components';
import { reindexAfterRename, type RagService } from '../assistant';
import type { SpeakerNames } from '../library';

export const REGENERATE_OFFER_MS = 8000;

// The meeting page's speaker names with an optimistic rename. The names of the record show
// until a rename of this meeting overrides them; the server's answer is the truth.
export function useSpeakerNames(args: {
  meetingId: string | null;
  recordNames: SpeakerNames | null;
  hasSummary: boolean;
  regenerate: () => void;
  setSpeakerNames: (
    meetingId: string,
    update: Record<string, string | null>,
  ) => Promise<SpeakerNames | null>;
  // The question index of the meeting, rebuilt after a rename when the meeting is indexed.
  questionIndex?: Pick<RagService, 'checkIndexed' | 'reindex'>;
}) {
  const { t } = useTranslation();
  const { meetingId, recordNames, hasSummary, regenerate, setSpeakerNames, questionIndex } = args;
  const [overrides, setOverrides] = useState<Record<string, SpeakerNames | null>>({});
  const names = meetingId && meetingId in overrides ? (overrides[meetingId] ?? null) : recordNames;

  const renameSpeaker = useCallback(
    async (label: string, name: string | null) => {
      const key = label.trim();
      if (!key || !meetingId) return;
      const value = name?.trim() ? name.trim() : null;
      const had = meetingId in overrides;
      const before = names;
      const next: SpeakerNames = { ...(before ?? {}) };
      if (value) next[key] = value;
      else delete next[key];
      setOverrides((all) => ({ ...all, [meetingId]: Object.keys(next).length ? next : null }));
      try {
        const answer = await setSpeakerNames(meetingId, { [key]: value });
        setOverrides((all) => ({ ...all, [meetingId]: answer }));
      } catch (error) {
        console.error('[MeetingDetailsPage] Failed to rename speaker:', error);
        setOverrides((all) => {
          const copy = { ...all };
          if (had) copy[meetingId] = before;
          else delete copy[meetingId];
          return copy;
        });
        notify.error(t('transcript.renameFailed'));
        return;
      }
      if (hasSummary) {
        toast.success(t('transcript.speakerRenamed'), {
          description: t('transcript.regenerateHint'),
          duration: REGENERATE_OFFER_MS,
          action: { label: t('transcript.regenerateSummary'), onClick: regenerate },
        });
      } else {
        notify.success(t('transcript.speakerRenamed'));
      }
      if (questionIndex)
        await reindexAfterRename(questionIndex, meetingId, () =>
          notify.info(t('transcript.reindexFailed')),
        );
    },
    [meetingId, overrides, names, setSpeakerNames, hasSummary, regenerate, questionIndex, t],
  );

  return { names, renameSpeaker };
}
