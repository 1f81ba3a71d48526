import { Globe, Mic, Settings } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Select } from '../../../components';
import { currentWindowLabel } from '../../../services/windowLabel';
import { dictationBridge, type DictationBridge, type DictationSettings } from '../api';
import { isDrag } from './overlayState';
import { useOverlayState } from './useOverlayState';
import {
  DICTATION_LANGUAGES,
  microphoneChoices,
  WidgetPanel,
  WidgetWindow,
  type PanelState,
} from './widgetPanel';
import './overlay.css';

export interface Timers {
  setTimeout: (fn: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
}

const pageTimers: Timers = {
  setTimeout: (fn, ms) => window.setTimeout(fn, ms),
  clearTimeout: (handle) => window.clearTimeout(handle as number),
};

// The widget's settings as shown: read from the native side, and changed there.
function useWidgetSettings(bridge: DictationBridge) {
  const [settings, setSettings] = useState<DictationSettings | null>(null);
  const reload = useCallback(() => {
    bridge
      .getConfig()
      .then((config) => setSettings(config.settings))
      .catch(() => {});
  }, [bridge]);
  useEffect(() => {
    reload();
    const stop = bridge.onSettingsChanged(reload);
    return () => void stop.then((unlisten) => unlisten());
  }, [bridge, reload]);
  // The change is laid over the settings stored now, not over what the panel last showed.
  const update = useCallback(
    async (change: Partial<DictationSettings>) => {
      try {
        const config = await bridge.getConfig();
        const next = { ...config.settings, ...change };
        setSettings(next);
        await bridge.setSettings(next);
        await bridge.settingsChanged();
      } catch (error) {
        console.warn('[dictation-widget] settings update failed:', error);
        reload();
      }
    },
    [bridge, reload],
  );
  return { settings, reload, update };
}

// The resting button: a click toggles dictation, a drag moves the window, and a pointer
// resting on it opens a panel for the microphone, the language and the dictation settings.
export function WidgetView({
  bridge = dictationBridge,
  label = currentWindowLabel(),
  timers = pageTimers,
}: {
  bridge?: DictationBridge;
  label?: string;
  timers?: Timers;
}) {
  const { t } = useTranslation();
  const state = useOverlayState(bridge);
  const { settings, reload, update } = useWidgetSettings(bridge);
  const [inputs, setInputs] = useState<string[]>([]);
  const [panelState, setPanelState] = useState<PanelState>('closed');
  const pressed = useRef<{ x: number; y: number; dragging: boolean } | null>(null);

  const [widgetWindow] = useState(
    () =>
      new WidgetWindow({
        scaleFactor: () => bridge.window.scaleFactor(label),
        outerPosition: () => bridge.window.outerPosition(label),
        setPosition: (x, y) => bridge.window.setPosition(label, x, y),
        setSize: (width, height) => bridge.window.setSize(label, width, height),
      }),
  );
  const [panel] = useState(
    () =>
      new WidgetPanel({
        window: widgetWindow,
        setTimeout: timers.setTimeout,
        clearTimeout: timers.clearTimeout,
        onChange: setPanelState,
        onOpened: () => {
          bridge
            .getAudioDevices()
            .then((devices) =>
              setInputs(devices.filter((d) => d.device_type === 'Input').map((d) => d.name)),
            )
            .catch(() => setInputs([]));
          reload();
        },
      }),
  );
  useEffect(() => () => panel.dispose(), [panel]);
  // A session that starts takes the place of the panel.
  useEffect(() => {
    if (state.phase !== 'idle') panel.closeNow();
  }, [state.phase, panel]);

  const openSettings = () => {
    panel.closeNow();
    void bridge.navigate({ target: 'settings' }).catch(() => {});
    void bridge.focusMainWindow();
  };
  const shown = panelState === 'open' || panelState === 'closing';
  const mics = microphoneChoices(inputs, settings?.mic_device ?? null);
  return (
    <div
      className="dictation-widget"
      data-testid="dictation-widget"
      data-phase={state.phase}
      data-panel={panelState}
      onPointerLeave={() => panel.pointerLeft()}
    >
      {shown && (
        <div
          className="dictation-panel"
          data-testid="dictation-panel"
          onPointerEnter={() => panel.pointerEntered()}
        >
          <div className="dictation-panel-row">
            <Mic size={14} aria-hidden="true" />
            <Select
              label={t('dictation.widget.microphone')}
              value={settings?.mic_device ?? ''}
              width={200}
              options={[
                { value: '', label: t('dictation.widget.systemDefaultMic') },
                ...mics.map((name) => ({ value: name, label: name })),
              ]}
              onChange={(value) => void update({ mic_device: value || null })}
            />
          </div>
          <div className="dictation-panel-row">
            <Globe size={14} aria-hidden="true" />
            <Select
              label={t('dictation.widget.language')}
              value={settings?.language || 'en'}
              width={200}
              options={DICTATION_LANGUAGES.map((code) => ({
                value: code,
                label: t(`dictation.language.${code}`),
              }))}
              onChange={(value) => void update({ language: value })}
            />
          </div>
          <button type="button" className="dictation-panel-settings" onClick={openSettings}>
            <Settings size={14} aria-hidden="true" />
            {t('dictation.widget.openSettings')}
          </button>
        </div>
      )}
      <button
        type="button"
        className="dictation-widget-button"
        title={t('dictation.widget.tooltip')}
        aria-label={t('dictation.widget.tooltip')}
        data-dictation-phase={state.phase}
        onPointerEnter={() => panel.pointerEntered()}
        onPointerDown={(event) => {
          pressed.current = { x: event.screenX, y: event.screenY, dragging: false };
          panel.closeNow();
        }}
        onPointerMove={(event) => {
          const start = pressed.current;
          if (!start || start.dragging) return;
          if (isDrag(start, { x: event.screenX, y: event.screenY })) {
            start.dragging = true;
            bridge.window.startDragging(label).catch(() => {});
          }
        }}
        onPointerUp={(event) => {
          const start = pressed.current;
          pressed.current = null;
          if (!start || start.dragging) return;
          if (isDrag(start, { x: event.screenX, y: event.screenY })) return;
          // The window must have its resting size before the session's pill replaces it.
          void widgetWindow.settled().then(() => bridge.toggle().catch(() => {}));
        }}
      >
        <Mic size={18} aria-hidden="true" />
      </button>
    </div>
  );
}
