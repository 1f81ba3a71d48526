import type { TFunction } from 'i18next';
import { Copy } from 'lucide-react';
import { useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Button, IconButton, Popover, Tooltip } from '../../components';
import { speakerDisplayName } from './meetingPage';
import type { SpeakerNames } from '../library';
import {
  confidenceLevel,
  displayText,
  findCitedRows,
  formatSegmentTime,
  REVEAL_TICK_MS,
  revealStart,
  revealStep,
  speakerColour,
} from './transcriptText';
import { useVirtualRows } from './useVirtualRows';

export interface ViewSegment {
  id: string;
  text: string;
  timestamp: string;
  audioStartTime?: number;
  audioEndTime?: number;
  duration?: number;
  speakerId?: string;
  confidence?: number;
  cleanedText?: string;
}

// Where the meeting's stop stands, and what became of its speech (the recording holder's).
export interface ViewStopProgress {
  stage: string;
  progress: number;
  elapsedSeconds: number | null;
}
export interface ViewOutcome {
  transcribedChunks: number;
  rejectedChunks: number;
  rejectionReason: string | null;
}

export interface TranscriptViewProps {
  segments: ViewSegment[];
  speakerNames: SpeakerNames | null;
  onRenameSpeaker: (label: string, name: string | null) => void;
  // Recording here: this meeting is the active recording and it runs.
  recordingHere: boolean;
  isPaused: boolean;
  isStopping: boolean;
  isProcessing: boolean;
  // The meeting's stored record is loaded (a meeting that was recorded, not one to record).
  isStored?: boolean;
  stopProgress?: ViewStopProgress | null;
  outcome?: ViewOutcome | null;
  findText?: string | null;
  findSource?: string | null;
  onCopy: () => void;
}

export const CONFIDENCE_KEY = 'showConfidenceIndicator';
export const HIGHLIGHT_MS = 10_000;
const PROMPT_DELAY_MS = 500;
const PROMPT_TICK_MS = 60;
const FOLLOW_DELAY_MS = 150;
const BOTTOM_SLACK_PX = 10;
const NAME_LIMIT = 80;
// Heights assumed for rows not drawn yet: one line of text, and a speaker header above it.
const ROW_ESTIMATE_PX = 32;
const HEADER_ESTIMATE_PX = 28;

function useConfidenceSetting(): boolean {
  const [shown, setShown] = useState(() => localStorage.getItem(CONFIDENCE_KEY) !== 'false');
  useEffect(() => {
    const onChange = (event: Event) => {
      const detail = (event as CustomEvent<unknown>).detail;
      if (typeof detail === 'boolean') setShown(detail);
    };
    window.addEventListener('confidenceIndicatorChanged', onChange);
    return () => window.removeEventListener('confidenceIndicatorChanged', onChange);
  }, []);
  return shown;
}

// The newest row's text shown gradually while recording here.
function useReveal(last: ViewSegment | undefined, active: boolean) {
  const lastId = last?.id;
  const source = last ? (last.cleanedText ?? last.text) : '';
  const [seen, setSeen] = useState<string | undefined>(lastId);
  const [shown, setShown] = useState<number | null>(null);
  if (lastId !== seen) {
    setSeen(lastId);
    setShown(active && lastId ? revealStart(source.length) : null);
  }
  const revealing = active && shown !== null && shown < source.length;
  useEffect(() => {
    if (!revealing) return;
    const step = revealStep(source.length);
    const timer = setInterval(
      () => setShown((n) => (n === null || n + step >= source.length ? null : n + step)),
      REVEAL_TICK_MS,
    );
    return () => clearInterval(timer);
  }, [revealing, source.length]);
  return revealing && lastId ? { id: lastId, text: source.slice(0, shown ?? 0) } : null;
}

function useTypedPrompt(text: string, active: boolean): string {
  const [typed, setTyped] = useState(0);
  useEffect(() => {
    if (!active) return;
    let ticker: ReturnType<typeof setInterval> | undefined;
    const start = setTimeout(() => {
      setTyped(0);
      ticker = setInterval(() => {
        setTyped((count) => {
          if (count + 1 >= text.length && ticker) clearInterval(ticker);
          return Math.min(count + 1, text.length);
        });
      }, PROMPT_TICK_MS);
    }, PROMPT_DELAY_MS);
    return () => {
      clearTimeout(start);
      if (ticker) clearInterval(ticker);
    };
  }, [text, active]);
  return active ? text.slice(0, typed) : '';
}

function RenameSpeaker({
  label,
  stored,
  shownName,
  colour,
  onRename,
}: {
  label: string;
  stored: string | null;
  shownName: string;
  colour: string;
  onRename: (label: string, name: string | null) => void;
}) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const [value, setValue] = useState('');
  const save = () => {
    const trimmed = value.trim();
    if (!trimmed && !stored) {
      setOpen(false);
      return;
    }
    onRename(label, trimmed || null);
    setOpen(false);
  };
  return (
    <Popover
      open={open}
      onOpenChange={(next) => {
        if (next) setValue(stored ?? '');
        setOpen(next);
      }}
      width={280}
      trigger={
        <button
          type="button"
          className={`transcript-speaker speaker-${colour}`}
          data-testid="speaker-header"
        >
          {shownName}
        </button>
      }
    >
      <form
        className="speaker-rename"
        onSubmit={(event) => {
          event.preventDefault();
          save();
        }}
      >
        <div className="speaker-rename-title">{t('transcript.renameSpeaker')}</div>
        <input
          className="field-input speaker-rename-input"
          aria-label={t('transcript.speakerName')}
          placeholder={t('transcript.speakerName')}
          maxLength={NAME_LIMIT}
          value={value}
          autoFocus
          onChange={(event) => setValue(event.target.value)}
        />
        <div className="speaker-rename-actions">
          {stored && (
            <Button
              variant="ghost"
              size="sm"
              onClick={() => {
                onRename(label, null);
                setOpen(false);
              }}
            >
              {t('transcript.clearName')}
            </Button>
          )}
          <Button variant="primary" size="sm" type="submit">
            {t('common.save')}
          </Button>
        </div>
      </form>
    </Popover>
  );
}

// The meeting's transcript: rows with time, speaker and cleaned text, live reveal and
// following, highlighting of a cited passage, and copying.
export function TranscriptView(props: TranscriptViewProps) {
  const { t } = useTranslation();
  const { segments, speakerNames, recordingHere, isPaused } = props;
  const showConfidence = useConfidenceSetting();
  const reveal = useReveal(segments[segments.length - 1], recordingHere);
  const { stopProgress, outcome } = props;
  const finished = !recordingHere && !stopProgress && props.isStored === true;
  const prompt = useTypedPrompt(
    t('transcript.readyPrompt'),
    !recordingHere && !stopProgress && !finished && segments.length === 0,
  );
  const stage = stopProgress ? <StopStage progress={stopProgress} /> : null;
  const scroller = useRef<HTMLDivElement | null>(null);
  const atBottom = useRef(true);
  const [highlighted, setHighlighted] = useState<string[]>([]);

  const { findText, findSource } = props;
  const [lastFind, setLastFind] = useState<string | null>(null);
  const findKey = findText ? `${findText}\u0000${findSource ?? ''}` : null;
  if (findKey !== lastFind) {
    setLastFind(findKey);
    if (findText) setHighlighted(findCitedRows(segments, findText, findSource ?? undefined));
  }

  // Only rows with something to show take a place in the list.
  const rows = useMemo(
    () =>
      segments.flatMap((segment, index) => {
        const revealed = reveal?.id === segment.id ? reveal.text : undefined;
        const shown = displayText(segment, t('transcript.silence'), revealed);
        const header =
          segment.speakerId && segment.speakerId !== segments[index - 1]?.speakerId
            ? segment.speakerId
            : undefined;
        if (!header && shown === null) return [];
        const key = segment.id || segment.timestamp;
        return [{ key, segment, shown, header, revealing: revealed !== undefined }];
      }),
    [segments, reveal, t],
  );

  const revealRequest = useMemo(
    () => (highlighted[0] ? { key: highlighted[0] } : null),
    [highlighted],
  );
  const list = useVirtualRows(
    scroller,
    rows.map((row) => row.key),
    (index) => (rows[index]?.header ? HEADER_ESTIMATE_PX : 0) + ROW_ESTIMATE_PX,
    revealRequest,
  );

  useEffect(() => {
    if (!recordingHere || !atBottom.current) return;
    const timer = setTimeout(() => {
      const el = scroller.current;
      if (el) el.scrollTo({ top: el.scrollHeight, behavior: 'smooth' });
    }, FOLLOW_DELAY_MS);
    return () => clearTimeout(timer);
  }, [segments, recordingHere]);

  useEffect(() => {
    if (!highlighted.length) return;
    const timer = setTimeout(() => setHighlighted([]), HIGHLIGHT_MS);
    return () => clearTimeout(timer);
  }, [highlighted]);

  const copyLabel = segments.length ? t('transcript.copy') : t('transcript.noTranscript');

  return (
    <section
      className="transcript-view"
      aria-label={t('transcript.title')}
      data-testid="transcript-view"
    >
      <div className="transcript-toolbar">
        <h2 className="transcript-heading">{t('transcript.title')}</h2>
        <IconButton
          label={copyLabel}
          icon={<Copy size={16} />}
          size="sm"
          disabled={!segments.length}
          onClick={props.onCopy}
          data-testid="copy-transcript"
        />
      </div>
      <div
        className="transcript-rows"
        ref={scroller}
        data-testid="transcript-scroller"
        onScroll={(event) => {
          const el = event.currentTarget;
          atBottom.current = el.scrollTop + el.clientHeight >= el.scrollHeight - BOTTOM_SLACK_PX;
          list.onScroll(el.scrollTop);
        }}
      >
        {segments.length === 0 &&
          (recordingHere ? (
            <div className="transcript-empty" data-testid="transcript-listening">
              <div className="transcript-empty-title">
                {isPaused ? t('transcript.paused') : t('transcript.listening')}
              </div>
              <div className="transcript-empty-hint">
                {isPaused ? t('transcript.pausedHint') : t('transcript.listeningHint')}
              </div>
            </div>
          ) : stage ? (
            <div className="transcript-empty" data-testid="transcript-finishing">
              <div className="transcript-empty-title">{t('transcript.finishing')}</div>
              <div className="transcript-empty-hint">{stage}</div>
            </div>
          ) : finished ? (
            <div className="transcript-empty" data-testid="transcript-no-speech">
              <div className="transcript-empty-title">{t('transcript.noSpeech')}</div>
              <div className="transcript-empty-hint">{noSpeechReason(outcome ?? null, t)}</div>
            </div>
          ) : (
            <div className="transcript-empty" data-testid="transcript-empty">
              <div className="transcript-empty-title" aria-label={t('transcript.readyPrompt')}>
                {prompt}
              </div>
              <div className="transcript-empty-hint">{t('transcript.pressRecord')}</div>
            </div>
          ))}
        {rows.length > 0 && (
          <div className="transcript-space" style={{ height: list.total }}>
            <div className="transcript-window" style={{ transform: `translateY(${list.top}px)` }}>
              {rows
                .slice(list.first, list.last)
                .map(({ key, segment, shown, header, revealing }) => {
                  const colour = header ? speakerColour(header) : '';
                  return (
                    <div key={key} className="transcript-item" data-key={key} ref={list.measure}>
                      {header && (
                        <RenameSpeaker
                          label={header}
                          stored={speakerNames?.[header.trim()] ?? null}
                          shownName={speakerDisplayName(header, speakerNames, t)}
                          colour={colour}
                          onRename={props.onRenameSpeaker}
                        />
                      )}
                      {shown !== null && (
                        <div
                          className="transcript-row"
                          data-segment-id={segment.id}
                          data-highlighted={highlighted.includes(segment.id) ? '' : undefined}
                          data-testid="transcript-row"
                        >
                          <Tooltip content={`${(segment.duration ?? 0).toFixed(1)}s`} side="top">
                            <span className="transcript-time">
                              {formatSegmentTime(segment)}
                              {showConfidence && typeof segment.confidence === 'number' && (
                                <ConfidenceDot confidence={segment.confidence} />
                              )}
                            </span>
                          </Tooltip>
                          <span className="transcript-text">
                            {shown}
                            {revealing && <span className="transcript-cursor" aria-hidden="true" />}
                          </span>
                        </div>
                      )}
                    </div>
                  );
                })}
            </div>
          </div>
        )}
        {recordingHere &&
          segments.length > 0 &&
          !isPaused &&
          !props.isStopping &&
          !props.isProcessing && (
            <div className="transcript-listening-line">{t('transcript.listeningLine')}</div>
          )}
        {!recordingHere && segments.length > 0 && stage && (
          <div className="transcript-listening-line" data-testid="transcript-stop-stage">
            {stage}
          </div>
        )}
      </div>
    </section>
  );
}

// The stop's stage in words, with its percentage and, while transcription is awaited, the
// seconds it has taken.
function StopStage({ progress }: { progress: ViewStopProgress }) {
  const { t } = useTranslation();
  const known = ['stopping_audio', 'processing_transcripts', 'unloading_model', 'finalizing'];
  const label = known.includes(progress.stage)
    ? t(`transcript.stopStage.${progress.stage}`)
    : t('transcript.stopStage.saving');
  return (
    <span role="status">
      {label} {progress.progress}%
      {progress.elapsedSeconds !== null &&
        ` · ${t('transcript.stopElapsed', { count: progress.elapsedSeconds })}`}
    </span>
  );
}

// Why a finished meeting has no transcript, when the stop said.
function noSpeechReason(outcome: ViewOutcome | null, t: TFunction) {
  if (!outcome) return t('transcript.noSpeechHint');
  if (outcome.rejectedChunks === 0) return t('transcript.noSpeechHeard');
  const reason = ['low_confidence', 'no_text', 'failed'].includes(outcome.rejectionReason ?? '')
    ? outcome.rejectionReason
    : 'failed';
  return t(`transcript.rejected.${reason}`, { count: outcome.rejectedChunks });
}

function ConfidenceDot({ confidence }: { confidence: number }) {
  const { t } = useTranslation();
  const level = confidenceLevel(confidence);
  const percent = Math.round(confidence * 100);
  return (
    <span
      className={`confidence-dot confidence-${level.colour}`}
      title={`${percent}% confidence - ${t(level.key)}`}
      aria-label={`${t('transcript.confidenceLabel')}${percent}%`}
      role="img"
    />
  );
}
