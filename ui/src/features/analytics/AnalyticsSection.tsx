import { ChevronDown, ChevronRight } from 'lucide-react';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Button, Dialog, SettingRow, Spinner, Switch } from '../../components';
import { useTelemetry } from '../telemetry';
import { Analytics, APP_VERSION, type AnalyticsFacade } from '../../services/analytics/Analytics';
import { useAnalyticsOptIn } from './AnalyticsProvider';
import './analytics.css';

const CARDS: Array<{ title: string; items: string[]; reason: string }> = [
  {
    title: 'Model Preferences',
    items: [
      'Transcription model (e.g. "parakeet-tdt-0.6b-v3", "ggml-small.bin")',
      'Summary model (e.g. "llama3.2", "gpt-4o-mini")',
      'Model provider (e.g. "ollama", "openrouter")',
    ],
    reason: 'Helps us understand which models users prefer',
  },
  {
    title: 'Anonymous Note Metrics',
    items: [
      'Recording duration',
      'Pause duration',
      'Number of transcript segments',
      'Number of audio chunks processed',
    ],
    reason: 'Helps us optimize performance and understand usage patterns',
  },
  {
    title: 'Device Types (Not Names)',
    items: [
      'Microphone type: "Bluetooth" or "Wired" or "Unknown"',
      'System audio type: "Bluetooth" or "Wired" or "Unknown"',
    ],
    reason: 'Helps us improve compatibility, NOT the actual device names',
  },
  {
    title: 'App Usage Patterns',
    items: [
      'App started and stopped events',
      'Session duration',
      'Feature usage',
      'Error occurrences',
    ],
    reason: 'Helps us improve user experience',
  },
  {
    title: 'Platform Information',
    items: [
      'Operating system',
      'App version (automatically included in all events)',
      'Architecture',
    ],
    reason: 'Helps us prioritize platform support',
  },
];

const NOT_COLLECTED = [
  'Note names or titles',
  'Note transcripts or content',
  'Audio recordings',
  'Device names',
  'Personal information',
  'Any identifiable data',
];

const SAMPLE = JSON.stringify(
  {
    event: 'meeting_ended',
    properties: {
      app_version: APP_VERSION,
      transcription_provider: 'parakeet',
      transcription_model: 'parakeet-tdt-0.6b-v3',
      summary_provider: 'ollama',
      summary_model: 'llama3.2',
      total_duration_seconds: '125.5',
      active_duration_seconds: '120',
      pause_duration_seconds: '5.5',
      microphone_device_type: 'Wired',
      system_audio_device_type: 'Bluetooth',
      chunks_processed: '42',
      transcript_segments_count: '18',
      had_fatal_error: 'false',
    },
  },
  null,
  2,
);

function WhatWeCollect({
  open,
  onKeep,
  onConfirm,
}: {
  open: boolean;
  onKeep: () => void;
  onConfirm: () => void;
}) {
  const { t } = useTranslation();
  return (
    <Dialog
      open={open}
      onOpenChange={(next) => !next && onKeep()}
      title={t('analyticsData.title', 'What We Collect')}
      closeLabel={t('common.close', 'Close')}
      width="lg"
      testId="analytics-dialog"
    >
      <div className="analytics-dialog">
        <div className="banner banner-success analytics-box">
          <strong>{t('analyticsData.privacyTitle', 'Your Privacy is Protected')}</strong>
          <p>
            We collect <strong>anonymous usage data only</strong>. No note content, names, or
            personal information is ever collected.
          </p>
        </div>
        <h4 className="analytics-heading">
          {t('analyticsData.dataWeCollect', 'Data We Collect:')}
        </h4>
        <ol className="analytics-cards">
          {CARDS.map((card) => (
            <li key={card.title} className="analytics-card">
              <strong>{card.title}</strong>
              <ul>
                {card.items.map((item) => (
                  <li key={item}>{item}</li>
                ))}
              </ul>
              <em>{card.reason}</em>
            </li>
          ))}
        </ol>
        <div className="banner banner-danger analytics-box">
          <strong>{t('analyticsData.notCollected', "What We DON'T Collect:")}</strong>
          <ul>
            {NOT_COLLECTED.map((item) => (
              <li key={item}>{item}</li>
            ))}
          </ul>
        </div>
        <h4 className="analytics-heading">{t('analyticsData.example', 'Example Event:')}</h4>
        <pre className="analytics-sample">{SAMPLE}</pre>
        <div className="analytics-actions">
          <Button variant="secondary" onClick={onKeep}>
            Keep Analytics Enabled
          </Button>
          <Button variant="danger" onClick={onConfirm}>
            Confirm: Disable Analytics
          </Button>
        </div>
      </div>
    </Dialog>
  );
}

// The "Analytics & Error Reporting" section at the end of the general tab.
export function AnalyticsSection({
  analytics = Analytics,
  userAgent = navigator.userAgent,
}: {
  analytics?: AnalyticsFacade;
  userAgent?: string;
}) {
  const { t } = useTranslation();
  const { isAnalyticsOptedIn, setIsAnalyticsOptedIn } = useAnalyticsOptIn();
  const telemetry = useTelemetry();
  const [updating, setUpdating] = useState(false);
  const [dialogOpen, setDialogOpen] = useState(false);
  const [advanced, setAdvanced] = useState(false);

  const apply = async (enabled: boolean) => {
    const previous = isAnalyticsOptedIn;
    setUpdating(true);
    try {
      setIsAnalyticsOptedIn(enabled);
      const store = await analytics.store();
      if (store) {
        await store.set('analyticsOptedIn', enabled);
        await store.save();
      }
      if (enabled) {
        const userId = await analytics.getPersistentUserId();
        await analytics.init();
        const now = new Date().toISOString();
        await analytics.identify(userId, {
          app_version: APP_VERSION,
          platform: 'murnavel-shell',
          first_seen: now,
          os: userAgent,
          user_agent: userAgent,
        });
        await analytics.startSession(userId);
        await analytics.trackAppStarted();
        await analytics.trackAnalyticsEnabled();
        await telemetry.enable();
        console.log('Analytics & error reporting enabled successfully');
      } else {
        await analytics.trackAnalyticsDisabled();
        await telemetry.disable();
        await analytics.disable();
        console.log('Analytics & error reporting disabled successfully');
      }
    } catch (error) {
      setIsAnalyticsOptedIn(previous);
      console.error('Failed to toggle analytics:', error);
    } finally {
      setUpdating(false);
    }
  };

  const onSwitch = (on: boolean) => {
    if (on) {
      void apply(true);
      return;
    }
    void analytics.trackAnalyticsTransparencyViewed();
    setDialogOpen(true);
  };

  return (
    <div className="analytics-section" data-testid="analytics-section">
      <div className="analytics-section-head">
        <h3 className="setting-title">{t('analytics.title', 'Analytics & Error Reporting')}</h3>
        <p className="setting-description">
          {t(
            'analytics.description',
            'Help us improve Murnavel by sharing anonymous usage data and error reports. No personal content is collected—everything stays on your device.',
          )}
        </p>
      </div>
      <SettingRow
        testId="analytics-switch-row"
        title={t('analytics.helpImprove', 'Help Improve Murnavel')}
        description={
          updating
            ? t('analytics.updating', 'Updating...')
            : t('analytics.share', 'Share anonymous usage & crash data')
        }
        control={
          <span className="analytics-control">
            {updating && <Spinner label={t('analytics.updating', 'Updating...')} />}
            <Switch
              checked={isAnalyticsOptedIn}
              disabled={updating}
              label={t('analytics.helpImprove', 'Help Improve Murnavel')}
              onCheckedChange={onSwitch}
            />
          </span>
        }
      >
        {isAnalyticsOptedIn && (
          <div className="analytics-advanced">
            <button
              type="button"
              className="analytics-advanced-toggle"
              aria-expanded={advanced}
              onClick={() => setAdvanced((open) => !open)}
            >
              {advanced ? <ChevronDown size={14} /> : <ChevronRight size={14} />}
              {t('analytics.advanced', 'Advanced Options')}
            </button>
            {advanced && (
              <div className="setting-subrow">
                <div className="setting-text">
                  <span className="setting-subrow-label">
                    {t('analytics.debugEvents', 'Include Debug Events')}
                  </span>
                  <p className="setting-description">
                    {t(
                      'analytics.debugEventsDesc',
                      'Send verbose diagnostic information (recommended for troubleshooting)',
                    )}
                  </p>
                </div>
                <Switch
                  checked={telemetry.settings?.include_debug_events ?? false}
                  label={t('analytics.debugEvents', 'Include Debug Events')}
                  onCheckedChange={(include) =>
                    void telemetry.setDebugEvents(include).catch(() => undefined)
                  }
                />
              </div>
            )}
          </div>
        )}
        <ul className="analytics-notes">
          <li>
            {t(
              'analytics.collected',
              "What's collected: Feature usage, error types, app version, and platform info.",
            )}
          </li>
          <li>
            {t(
              'analytics.notCollected',
              "What's NOT collected: Your notes, transcripts, recordings, or any personal content.",
            )}
          </li>
          <li>
            {t(
              'analytics.diagnosticsNotice',
              'Error reports include the app version, platform and error type only.',
            )}
          </li>
        </ul>
      </SettingRow>
      <WhatWeCollect
        open={dialogOpen}
        onKeep={() => setDialogOpen(false)}
        onConfirm={() => {
          setDialogOpen(false);
          void apply(false);
        }}
      />
    </div>
  );
}
