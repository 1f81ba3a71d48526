import type { ReactNode } from 'react';
import { DragStrip } from './DragStrip';
import { RecordingPill } from './FramePills';
import { Sidebar } from './sidebar/Sidebar';
import { RAIL_WIDTH, useSidebar } from '../features/library';

// The window frame: the drag strip across the top, then the sidebar beside the main area,
// which holds the recording pill and the current page.
export function Layout({ children }: { children: ReactNode }) {
  const { isCollapsed, sidebarWidth } = useSidebar();
  const margin = isCollapsed ? RAIL_WIDTH : sidebarWidth;
  return (
    <div className="app-frame">
      <DragStrip />
      <div className="frame-row">
        <Sidebar />
        <main className="main-area" style={{ marginLeft: margin }} data-testid="main-area">
          <RecordingPill />
          {children}
        </main>
      </div>
    </div>
  );
}
