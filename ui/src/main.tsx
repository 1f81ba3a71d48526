import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './app/App';
import { createI18n, pageLanguageEnvironment } from './app/i18n';
import { windowKindFrom } from './app/windowKind';
import './app/app.css';

const i18n = createI18n(pageLanguageEnvironment());
const kind = windowKindFrom(location.search);
const container = document.getElementById('root');

if (container && kind === 'main') {
  createRoot(container).render(
    <StrictMode>
      <App i18n={i18n} />
    </StrictMode>,
  );
} else if (container) {
  // Dictation overlays draw on a transparent page; their components come with dictation.
  document.documentElement.style.background = 'transparent';
  document.body.style.background = 'transparent';
}
