import { StrictMode } from 'react';
import { I18nextProvider } from 'react-i18next';
import { createRoot } from 'react-dom/client';
import { App } from './app/App';
import { createI18n, pageLanguageEnvironment } from './session/i18n';
import { PillView, WidgetView } from './features/dictation';
import { ThemeProvider } from './session/theme/ThemeProvider';
import { windowKindFrom } from './app/windowKind';
import { registerPromptSync } from './features/prompts';
import { installSchoolSync } from './features/school';
import { installMeetingSync, installSettingsSync } from './features/sync';
import { initPageErrors } from './features/telemetry';
import { initCloud } from './services/cloud';
import { loadSettings } from './services/config';
import './session/theme/base.css';
import './components/components.css';
import './app/app.css';

const i18n = createI18n(pageLanguageEnvironment());
const kind = windowKindFrom(location.search);
const container = document.getElementById('root');

if (container && kind === 'main') {
  // The cloud clients are made from the run-time service settings, read before the first render.
  void loadSettings().then((settings) => {
    initCloud(settings);
    registerPromptSync();
    installMeetingSync();
    installSchoolSync();
    installSettingsSync({ i18n });
    // Live only while telemetry consent is on; the telemetry holder starts and stops it.
    initPageErrors(settings.pageErrorDsn);
    createRoot(container).render(
      <StrictMode>
        <App i18n={i18n} />
      </StrictMode>,
    );
  });
} else if (container) {
  // Dictation overlays draw on a transparent page and render their view alone.
  document.documentElement.style.background = 'transparent';
  document.body.style.background = 'transparent';
  const View = kind === 'dictation-pill' ? PillView : WidgetView;
  createRoot(container).render(
    <StrictMode>
      <I18nextProvider i18n={i18n}>
        {/* The main window's theme choice, so the overlays look like the rest. */}
        <ThemeProvider>
          <View />
        </ThemeProvider>
      </I18nextProvider>
    </StrictMode>,
  );
}
