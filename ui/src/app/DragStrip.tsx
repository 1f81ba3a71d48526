import { startWindowDrag } from '../session/api';

// The strip across the top of the window: a primary-button press starts a window move.
export function DragStrip() {
  const onMouseDown = (event: React.MouseEvent) => {
    if (event.button !== 0) return;
    startWindowDrag().catch((error: unknown) =>
      console.warn('[DragStrip] start_dragging failed:', String(error)),
    );
  };
  return (
    <div
      className="drag-strip"
      data-window-drag-region=""
      data-testid="drag-strip"
      onMouseDown={onMouseDown}
    />
  );
}
