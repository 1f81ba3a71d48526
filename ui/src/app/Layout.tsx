import type { ReactNode } from 'react';
import { NotificationBell } from '../features/notifications';

// The window frame: a drag strip across the top, the bar with the unread bell, then the main
// area.
export function Layout({ children }: { children: ReactNode }) {
  return (
    <div className="app-frame">
      <div className="drag-strip" data-window-drag-region="" />
      <div className="frame-bar">
        <NotificationBell />
      </div>
      <main className="main-area">{children}</main>
    </div>
  );
}
