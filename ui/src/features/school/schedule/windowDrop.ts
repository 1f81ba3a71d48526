import type { DragDropEvent } from '../../../services/fileDrop';
import { hasAcceptedExtension, mimeTypeForPath } from './importEntries';

export const TYPE_ERROR = 'Please use a PNG, JPEG, or WebP image.';

export interface WindowDropDeps {
  setDragging(dragging: boolean): void;
  setError(error: string | null): void;
  readFile(path: string): Promise<Uint8Array>;
  // Sets the file, its preview and its bytes.
  take(file: File, bytes: Uint8Array): void;
}

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

// A file dropped on the window, anywhere outside the page's own drop zone.
export async function handleWindowDrop(event: DragDropEvent, deps: WindowDropDeps) {
  if (event.type === 'enter' || event.type === 'over') {
    deps.setDragging(true);
    return;
  }
  deps.setDragging(false);
  if (event.type !== 'drop') return;
  const path = event.paths[0];
  if (path === undefined) return;
  if (!hasAcceptedExtension(path)) {
    deps.setError(TYPE_ERROR);
    return;
  }
  let bytes: Uint8Array;
  try {
    bytes = await deps.readFile(path);
  } catch (error) {
    deps.setError(`Failed to read dropped file: ${messageOf(error)}`);
    return;
  }
  const name = path.slice(path.lastIndexOf('/') + 1) || 'dropped-image';
  const file = new File([bytes as BlobPart], name, { type: mimeTypeForPath(path) });
  deps.setError(null);
  deps.take(file, bytes);
}
