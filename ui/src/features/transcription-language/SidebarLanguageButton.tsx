import { Languages } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Button, Dialog, notify, Popover, ProgressBar } from '../../components';
import { track } from '../../services/analytics';
import { Analytics } from '../../services/analytics/Analytics';
import { listen } from '../../services/events';
import { invoke } from '../../services/ipc';
import { createLanguagePreference } from '../../session/api';
import { DownloadErrorText } from '../download-errors';
import { getTranscriptConfig, nativeWhisperModels } from '../whisper-models/api';
import { LanguageSelection } from './LanguageSelection';
import {
  DEFAULT_TRANSCRIPT_CONFIG,
  downloadSpeed,
  reactToLanguage,
  restoreLanguage,
  saveSidebarConfig,
  WHISPER_SMALL,
  type ReactionDeps,
  type SpeedSample,
  type TranscriptConfig,
} from './reaction';

const SMALL_SIZE_MB = 466;

interface DownloadState {
  open: boolean;
  progress: number;
  speed: number | null;
  error: string | null;
}

const CLOSED: DownloadState = { open: false, progress: 0, speed: null, error: null };

function text(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

// The sidebar's language button beside the record button: the picker in a popover, the
// engine switch that follows a new language, and the Whisper "small" download dialog.
export function SidebarLanguageButton({ disabled }: { disabled: boolean }) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const [code, setCode] = useState<string | null>(null);
  const [download, setDownload] = useState<DownloadState>(CLOSED);
  const config = useRef<TranscriptConfig>(DEFAULT_TRANSCRIPT_CONFIG);
  const previous = useRef<{ language: string; config: TranscriptConfig } | null>(null);
  const sample = useRef<SpeedSample | null>(null);
  const downloading = useRef(false);

  useEffect(() => {
    createLanguagePreference(invoke)
      .getLanguage()
      .then(
        (value) => setCode(value ?? 'en'),
        (error: unknown) => {
          console.error('[Sidebar] Failed to read the language preference:', text(error));
          setCode('en');
        },
      );
    getTranscriptConfig(invoke).then(
      (value) => {
        if (value && typeof value === 'object') config.current = value as TranscriptConfig;
      },
      (error: unknown) =>
        console.error('[Sidebar] Failed to read the transcript config:', text(error)),
    );
  }, []);

  const deps = useCallback(
    (): ReactionDeps => ({
      invoke,
      track,
      trackSettingsChanged: (type, value) => void Analytics.trackSettingsChanged(type, value),
      toast: (kind, title, description) => notify[kind](title, description),
      t,
      openDownload: () => {
        downloading.current = true;
        sample.current = null;
        setDownload({ open: true, progress: 0, speed: null, error: null });
      },
      onSaved: (saved) => (config.current = saved),
      log: console,
    }),
    [t],
  );

  const restore = useCallback(async () => {
    const before = previous.current;
    if (!before) return;
    setCode(before.language);
    config.current = before.config;
    await restoreLanguage(before, { invoke, log: console });
  }, []);

  useEffect(() => {
    const stops = [
      listen('model-download-progress', (event) => {
        const payload = (event.payload ?? {}) as { modelName?: string; progress?: number };
        if (payload.modelName !== WHISPER_SMALL || !downloading.current) return;
        const next = { progress: Number(payload.progress) || 0, at: Date.now() };
        const speed = downloadSpeed(sample.current, next, SMALL_SIZE_MB);
        sample.current = next;
        setDownload((current) => ({
          ...current,
          progress: next.progress,
          speed: speed ?? current.speed,
        }));
      }),
      listen('model-download-complete', (event) => {
        const payload = (event.payload ?? {}) as { modelName?: string };
        if (payload.modelName !== WHISPER_SMALL || !downloading.current) return;
        downloading.current = false;
        setDownload(CLOSED);
        void saveSidebarConfig({ provider: 'localWhisper', model: WHISPER_SMALL }, deps());
        notify.success(t('sidebar.multiLanguageReady'), t('sidebar.multiLanguageReadyDescription'));
      }),
      listen('model-download-error', (event) => {
        const payload = (event.payload ?? {}) as { modelName?: string; error?: string };
        if (payload.modelName !== WHISPER_SMALL || !downloading.current) return;
        downloading.current = false;
        setDownload((current) => ({ ...current, error: String(payload.error ?? '') }));
        void restore();
      }),
    ];
    return () => {
      for (const stop of stops)
        void stop.then(
          (unlisten) => unlisten(),
          () => undefined,
        );
    };
  }, [deps, restore, t]);

  const onLanguageChange = (next: string) => {
    previous.current = { language: code ?? 'en', config: config.current };
    setCode(next);
    void reactToLanguage(next, deps());
  };

  const cancel = async () => {
    const running = downloading.current;
    downloading.current = false;
    setDownload(CLOSED);
    if (running) {
      try {
        await nativeWhisperModels.whisperCancelDownload(WHISPER_SMALL);
      } catch (error) {
        console.warn('[Sidebar] Failed to cancel the download:', text(error));
      }
      await restore();
    }
  };

  const retry = () => {
    deps().openDownload();
    void nativeWhisperModels
      .whisperDownloadModel(WHISPER_SMALL)
      .catch((error: unknown) =>
        console.warn('[Sidebar] Whisper small download ended:', text(error)),
      );
  };

  const label = t('transcript.language');
  const button = (
    <button
      type="button"
      className="sidebar-language-button"
      aria-label={label}
      disabled={disabled}
      data-testid="sidebar-language-button"
    >
      <Languages size={16} aria-hidden="true" />
      {code !== null && (
        <span className="tabular">{code === 'auto-translate' ? 'auto→en' : code}</span>
      )}
    </button>
  );

  return (
    <>
      <Popover
        open={open && !disabled}
        onOpenChange={setOpen}
        side="right"
        align="start"
        width={340}
        trigger={button}
      >
        {code !== null && (
          <LanguageSelection selectedLanguage={code} onLanguageChange={onLanguageChange} />
        )}
      </Popover>
      <Dialog
        open={download.open}
        onOpenChange={(next) => {
          if (!next) void cancel();
        }}
        title={t('sidebar.installingMultiLanguage')}
        description={t('sidebar.downloadingLanguageModel')}
        testId="whisper-small-dialog"
      >
        <div className="language-download">
          {download.error === null ? (
            <>
              <ProgressBar value={download.progress} label={t('sidebar.installingMultiLanguage')} />
              <div className="language-download-row tabular">
                <span>{`${Math.round(download.progress)}%`}</span>
                <span>{download.speed === null ? '' : `${download.speed.toFixed(1)} MB/s`}</span>
              </div>
            </>
          ) : (
            <p className="language-download-error" role="alert">
              <DownloadErrorText
                error={download.error}
                subject={t('downloadError.theWhisperModel', { name: WHISPER_SMALL })}
              />
            </p>
          )}
          <div className="language-download-buttons">
            <Button onClick={() => void cancel()}>{t('common.cancel')}</Button>
            {download.error !== null && (
              <Button variant="primary" onClick={retry}>
                {t('common.retry')}
              </Button>
            )}
          </div>
        </div>
      </Dialog>
    </>
  );
}
