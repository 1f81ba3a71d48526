import type { ReactNode } from 'react';

// The window frame: a drag strip across the top, then the main area.
export function Layout({ children }: { children: ReactNode }) {
  return (
    <div className="app-frame">
      <div className="drag-strip" data-window-drag-region="" />
      <main className="main-area">{children}</main>
    </div>
  );
}
