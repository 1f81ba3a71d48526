import { AlertTriangle, Check, X } from 'lucide-react';
import type { TFunction } from 'i18next';
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Button, IconButton, notify, ProgressBar, Spinner } from '../../components';
import { DownloadErrorText, downloadErrorMessage } from '../download-errors';
import { createPackService, listenPackEvents, saveTranscriptProvider, type PackId } from './api';
import {
  cancelPack,
  checkPack,
  downloadedLine,
  downloadPack,
  leavePack,
  onComplete,
  onDownloadError,
  onProgress,
  onWarmupStarted,
  PACKS,
  type PanelDeps,
  type PanelState,
} from './packPanel';
import './speech-models.css';

export interface LanguagePackPanelProps {
  pack: PackId;
  // The language chosen in the picker; the panel opens for its pack's language.
  language: string;
  deps?: Partial<PanelDeps>;
  listen?: typeof listenPackEvents;
}

// Saves the pack as the transcription provider (the transcription settings command).
async function saveProvider(provider: PackId): Promise<void> {
  await saveTranscriptProvider(provider);
}

// The subject of the plain-words download errors.
const subjectOf = (pack: PackId) => `the ${PACKS[pack].word} language pack`;

const defaultDeps = (pack: PackId, t: TFunction): PanelDeps => ({
  service: createPackService(pack),
  saveProvider,
  // A failed download is described in plain words; the other descriptions are fixed texts.
  toast: (kind, title, description) =>
    notify[kind](
      title,
      kind === 'error' && description
        ? downloadErrorMessage(description, t, subjectOf(pack))
        : description,
    ),
  warn: (message) => console.warn(message),
});

// The language picker's panel for the Japanese or the Korean pack: checks, downloads, cancels
// and loads it while its language is chosen. Texts are fixed English ones.
export function LanguagePackPanel({
  pack,
  language,
  deps: given,
  listen = listenPackEvents,
}: LanguagePackPanelProps) {
  const { t } = useTranslation();
  const values = PACKS[pack];
  const [state, setState] = useState<PanelState>({ kind: 'idle' });
  const latest = useRef(state);
  const [deps] = useState<PanelDeps>(() => ({ ...defaultDeps(pack, t), ...given }));
  const set = (next: PanelState) => {
    latest.current = next;
    setState(next);
  };
  const active = language === values.language;

  useEffect(() => {
    if (active) void checkPack(values, deps, set);
    else if (latest.current.kind !== 'idle') void leavePack(latest.current, deps, set);
    // Runs when the chosen language enters or leaves the pack's.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [active]);

  useEffect(() => {
    if (!active) return;
    let stop: (() => void) | null = null;
    let live = true;
    void listen(pack, {
      progress: (progress) => onProgress(set, progress),
      warmupStarted: () => onWarmupStarted(set),
      complete: () => void onComplete(values, deps, set),
      error: (error) => onDownloadError(deps, set, error),
    }).then((unlisten) => {
      if (live) stop = unlisten;
      else unlisten();
    });
    return () => {
      live = false;
      stop?.();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [active, pack, listen]);

  if (state.kind === 'idle') return null;
  const word = values.word;
  const body = (() => {
    switch (state.kind) {
      case 'checking':
        return <Busy text={`Checking ${word} language pack...`} />;
      case 'loading':
        return <Busy text={`Loading ${word} language pack...`} />;
      case 'optimizing':
        return (
          <Busy
            text="Optimizing for your device..."
            detail="First-time setup — this only happens once"
          />
        );
      case 'ready':
        return (
          <div className="pack-panel-row">
            <Check size={16} className="pack-panel-ok" aria-hidden="true" />
            <div className="pack-panel-text">
              <strong>{`${word} transcription ready`}</strong>
              <span>{`Enhanced ${word} transcription is active for high-accuracy results.`}</span>
            </div>
          </div>
        );
      case 'missing':
        return (
          <div className="pack-panel-box pack-panel-required">
            <strong>{`${values.flag} ${word} language pack required`}</strong>
            <span>
              {`For accurate ${word} transcription, download the dedicated language pack (${values.sizeMb} MB). Without it, results will be significantly less accurate.`}
            </span>
            <Button
              variant="primary"
              size="sm"
              className="pack-panel-action"
              onClick={() => void downloadPack(deps, set)}
            >
              {`Download ${word} Pack (Free)`}
            </Button>
          </div>
        );
      case 'downloading':
        return (
          <div className="pack-panel-download">
            <div className="pack-panel-row">
              <Spinner label={`Downloading ${word} language pack...`} />
              <span className="pack-panel-text">{`Downloading ${word} language pack...`}</span>
              <span className="pack-panel-percent">{`${Math.round(state.progress)}%`}</span>
              <IconButton
                size="sm"
                label="Cancel download"
                icon={<X size={14} />}
                onClick={() => void cancelPack(deps, set)}
              />
            </div>
            <ProgressBar value={state.progress} label={`Downloading ${word} language pack...`} />
            <span className="pack-panel-detail">{downloadedLine(values, state.progress)}</span>
          </div>
        );
      case 'error':
        return (
          <div className="pack-panel-box pack-panel-error" role="alert">
            <strong>Language pack error</strong>
            <DownloadErrorText error={state.message} subject={subjectOf(pack)} />
            <button
              type="button"
              className="pack-panel-link"
              onClick={() => void checkPack(values, deps, set)}
            >
              Retry
            </button>
          </div>
        );
      case 'corrupted':
        return (
          <div className="pack-panel-box pack-panel-corrupted">
            <strong className="pack-panel-row">
              <AlertTriangle size={14} aria-hidden="true" />
              Language pack corrupted
            </strong>
            <span>{`${state.reason}. Re-download to fix.`}</span>
            <button
              type="button"
              className="pack-panel-link"
              onClick={() => void downloadPack(deps, set)}
            >
              Re-download
            </button>
          </div>
        );
    }
  })();
  return (
    <div className="pack-panel" data-pack={pack} data-state={state.kind}>
      {body}
    </div>
  );
}

function Busy({ text, detail }: { text: string; detail?: string }) {
  return (
    <div className="pack-panel-row">
      <Spinner label={text} />
      <div className="pack-panel-text">
        <span>{text}</span>
        {detail && <span className="pack-panel-detail">{detail}</span>}
      </div>
    </div>
  );
}
