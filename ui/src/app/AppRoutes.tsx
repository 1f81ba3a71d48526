import { lazy, Suspense } from 'react';
import { Route, Routes } from 'react-router';
import { HomePage } from '../features/home';

const NotificationsPage = lazy(() =>
  import('../features/notifications').then((m) => ({ default: m.NotificationsPage })),
);
// Until the settings page exists, its general tab's notification cards stand alone here.
const NotificationSettingsCards = lazy(() =>
  import('../features/notifications').then((m) => ({ default: m.NotificationSettingsCards })),
);

export function AppRoutes() {
  return (
    <Suspense fallback={null}>
      <Routes>
        <Route path="/" element={<HomePage />} />
        <Route path="/notifications" element={<NotificationsPage />} />
        <Route path="/settings" element={<NotificationSettingsCards />} />
      </Routes>
    </Suspense>
  );
}
