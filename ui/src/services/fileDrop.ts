import { listen, type UnlistenFn } from './events';
import { invoke } from './ipc';
import { currentWindowLabel } from './windowLabel';

// Files dragged onto this window from other programs, as the shell reports them, and the
// shell's read of a file the user dropped (it reads no other file).

export const FILE_DROP_EVENT = 'shell://file-drop';

export type DragDropType = 'enter' | 'over' | 'leave' | 'cancel' | 'drop';
export interface DragDropEvent {
  type: DragDropType;
  paths: string[];
}

const TYPES: readonly string[] = ['enter', 'over', 'leave', 'cancel', 'drop'];

export function toDragDropEvent(payload: unknown): DragDropEvent | null {
  const record = (payload ?? {}) as { type?: unknown; paths?: unknown };
  if (typeof record.type !== 'string' || !TYPES.includes(record.type)) return null;
  const paths = Array.isArray(record.paths)
    ? record.paths.filter((p): p is string => typeof p === 'string')
    : [];
  return { type: record.type as DragDropType, paths };
}

export function onDragDropEvent(handler: (event: DragDropEvent) => void): Promise<UnlistenFn> {
  return listen(
    FILE_DROP_EVENT,
    (event) => {
      const drop = toDragDropEvent(event.payload);
      if (drop) handler(drop);
    },
    { target: currentWindowLabel() },
  );
}

export async function readDroppedFile(path: string): Promise<Uint8Array> {
  const bytes = await invoke('plugin:fs|read_file', { path });
  if (!Array.isArray(bytes)) throw new Error('the file read answered no bytes');
  return Uint8Array.from(bytes as number[]);
}
