import { Sparkles } from 'lucide-react';
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ProgressBar } from '../../components';
import { listen } from '../../services/events';
import { downloadPackModel, ensureLlmReadyForLanguage } from './api';
import {
  applyLlmProgress,
  applyPackEvent,
  initialUpgradeState,
  overallPercent,
  upgradeItems,
  upgradeTitle,
  type LlmProgress,
  type PackItemId,
} from './aiUpgrade';
import './aiUpgrade.css';

export const READY_NOTICE_MS = 5_000;
const LANGUAGE_NAMES = {
  'transcription-ja': '日本語',
  'transcription-ko': '한국어',
  'ai-assistant': '',
} as const;

// Each pack's events and the command that retries its download.
const PACKS: ReadonlyArray<{ id: PackItemId; prefix: string }> = [
  { id: 'transcription-ja', prefix: 'kotoba' },
  { id: 'transcription-ko', prefix: 'korean' },
];

// A card at the bottom right while AI components download in the background.
export function AIUpgradeIndicator() {
  const { t, i18n } = useTranslation();
  const [state, setState] = useState(initialUpgradeState);
  const [retryFailed, setRetryFailed] = useState(false);

  useEffect(() => {
    const stops = [
      listen('tessalune-llm-download-progress', (event) => {
        setState((current) => applyLlmProgress(current, (event.payload ?? {}) as LlmProgress));
      }),
    ];
    for (const pack of PACKS) {
      stops.push(
        listen(`${pack.prefix}-download-progress`, (event) => {
          const progress = Number((event.payload as { progress?: unknown } | null)?.progress);
          setState((current) => applyPackEvent(current, pack.id, 'progress', progress));
        }),
        listen(`${pack.prefix}-download-complete`, () => {
          setState((current) => applyPackEvent(current, pack.id, 'complete'));
        }),
        listen(`${pack.prefix}-download-error`, () => {
          setState((current) => applyPackEvent(current, pack.id, 'error'));
        }),
      );
    }
    return () => {
      for (const stop of stops) void stop.then((unlisten) => unlisten());
    };
  }, []);

  const items = upgradeItems(state);
  const failed = state.assistantFailed || state.failedPacks.length > 0;
  const ready = state.ready;

  useEffect(() => {
    if (!ready) return;
    const timer = setTimeout(
      () => setState((current) => ({ ...current, ready: false })),
      READY_NOTICE_MS,
    );
    return () => clearTimeout(timer);
  }, [ready]);

  const retry = () => {
    const assistant = state.assistantFailed;
    const packs = state.failedPacks;
    setState((current) => ({ ...current, assistantFailed: false, failedPacks: [] }));
    setRetryFailed(false);
    if (assistant) {
      const language = i18n.language || 'en';
      ensureLlmReadyForLanguage(language).catch((error: unknown) => {
        console.error('[AIUpgradeIndicator] retry for ai-assistant failed:', error);
        setRetryFailed(true);
      });
    }
    // One pack after the other; a refused retry is reported and the next one still runs.
    void (async () => {
      for (const id of packs) {
        const pack = PACKS.find((candidate) => candidate.id === id);
        if (!pack) continue;
        try {
          await downloadPackModel(pack.id);
        } catch (error) {
          console.error(`[AIUpgradeIndicator] retry for ${id} failed:`, error);
          setRetryFailed(true);
        }
      }
    })();
  };

  if (items.length > 0) {
    const title = upgradeTitle(items, (id) => LANGUAGE_NAMES[id]);
    const percent = overallPercent(items);
    return (
      <div className="upgrade-card" role="status" data-testid="ai-upgrade">
        <div className="upgrade-head">
          <Sparkles size={16} aria-hidden="true" />
          <span className="upgrade-title">{t(title.key, title.values)}</span>
          <span className="upgrade-percent tabular">{percent}%</span>
        </div>
        <ProgressBar value={percent} label={t(title.key, title.values)} />
        <p className="upgrade-note">{t('aiUpgrade.keepRecording')}</p>
      </div>
    );
  }
  if (ready) {
    return (
      <div className="upgrade-card" role="status" data-testid="ai-upgrade">
        <div className="upgrade-head">
          <Sparkles size={16} aria-hidden="true" />
          <span className="upgrade-title">{t('aiUpgrade.ready')}</span>
        </div>
      </div>
    );
  }
  if (failed || retryFailed) {
    return (
      <button
        type="button"
        className="upgrade-card upgrade-failed"
        onClick={retry}
        data-testid="ai-upgrade"
      >
        <span className="upgrade-title">
          {retryFailed ? t('aiUpgrade.retryFailed') : t('aiUpgrade.failed')}
        </span>
        {!retryFailed && <span className="upgrade-note">{t('aiUpgrade.clickToRetry')}</span>}
      </button>
    );
  }
  return null;
}
