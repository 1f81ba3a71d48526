import { Route, Routes } from 'react-router';
import { HomePage } from '../features/home';
import { NotificationSettingsCards, NotificationsPage } from '../features/notifications';

export function AppRoutes() {
  return (
    <Routes>
      <Route path="/" element={<HomePage />} />
      <Route path="/notifications" element={<NotificationsPage />} />
      {/* Until the settings page exists, its general tab's notification cards stand alone. */}
      <Route path="/settings" element={<NotificationSettingsCards />} />
    </Routes>
  );
}
