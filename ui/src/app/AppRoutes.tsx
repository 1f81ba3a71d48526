import { lazy, Suspense } from 'react';
import { Route, Routes } from 'react-router';
import { HomePage } from '../features/home';
import { NotificationSettingsCards } from '../features/notifications';
import { WhisperModelManager } from '../features/whisper-models';

// Loaded on first visit: the page and its list code stay out of the start-up bundle.
const NotificationsPage = lazy(() =>
  import('../features/notifications/NotificationsPage').then((m) => ({
    default: m.NotificationsPage,
  })),
);

export function AppRoutes() {
  return (
    <Routes>
      <Route path="/" element={<HomePage />} />
      <Route
        path="/notifications"
        element={
          <Suspense fallback={null}>
            <NotificationsPage />
          </Suspense>
        }
      />
      {/* Until the settings page exists, its general tab's notification cards and the
          speech-recognition model manager stand alone. */}
      <Route
        path="/settings"
        element={
          <>
            <NotificationSettingsCards />
            <WhisperModelManager />
          </>
        }
      />
    </Routes>
  );
}
