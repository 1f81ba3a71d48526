import type { PackId, PackService } from './api';
import { parseLanguagePackStatus } from './status';

// The language-pack panel inside the language picker, as state and transitions without the
// view: the flows take their service and a setter, so they run the same in tests.

export type PanelState =
  | { kind: 'idle' }
  | { kind: 'checking' }
  | { kind: 'ready' }
  | { kind: 'loading' }
  | { kind: 'missing' }
  | { kind: 'optimizing' }
  | { kind: 'downloading'; progress: number }
  | { kind: 'corrupted'; reason: string }
  | { kind: 'error'; message: string };

export interface PackValues {
  id: PackId;
  language: 'ja' | 'ko';
  word: 'Japanese' | 'Korean';
  flag: string;
  sizeMb: number;
}

export const PACKS: Record<PackId, PackValues> = {
  kotoba: { id: 'kotoba', language: 'ja', word: 'Japanese', flag: '🇯🇵', sizeMb: 513 },
  korean: { id: 'korean', language: 'ko', word: 'Korean', flag: '🇰🇷', sizeMb: 1463 },
};

export interface PanelDeps {
  service: PackService;
  saveProvider: (provider: PackId) => Promise<void>;
  toast: (kind: 'success' | 'error', title: string, description?: string) => void;
  warn: (message: string) => void;
}

type Set = (state: PanelState) => void;

function text(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

// Loads the pack and ends in ready, or in error with `failure(text)`.
async function load(deps: PanelDeps, set: Set, failure: (cause: string) => string) {
  set({ kind: 'loading' });
  try {
    await deps.service.loadModel();
    set({ kind: 'ready' });
  } catch (error) {
    set({ kind: 'error', message: failure(text(error)) });
  }
}

// Run when the picker's language becomes the pack's.
export async function checkPack(pack: PackValues, deps: PanelDeps, set: Set): Promise<void> {
  set({ kind: 'checking' });
  try {
    await deps.service.init();
    const status = parseLanguagePackStatus(await deps.service.getModelStatus());
    switch (status.status) {
      case 'Available':
        if (await deps.service.isModelLoaded()) set({ kind: 'ready' });
        else
          await load(
            deps,
            set,
            (cause) =>
              `Failed to load ${pack.word} language pack: ${cause}. Basic transcription will be used instead.`,
          );
        return;
      case 'Missing':
        set({ kind: 'missing' });
        return;
      case 'Downloading':
        set({ kind: 'downloading', progress: status.downloadProgress });
        return;
      case 'Corrupted':
        set({ kind: 'corrupted', reason: 'Model file is corrupted' });
        return;
    }
  } catch (error) {
    set({ kind: 'error', message: text(error) });
  }
}

// The language moved away: a running download is cancelled, the panel hides.
export async function leavePack(current: PanelState, deps: PanelDeps, set: Set): Promise<void> {
  if (current.kind === 'downloading') {
    try {
      await deps.service.cancelDownload();
    } catch (error) {
      deps.warn(`Failed to cancel language pack download: ${text(error)}`);
    }
  }
  set({ kind: 'idle' });
}

export async function downloadPack(deps: PanelDeps, set: Set): Promise<void> {
  set({ kind: 'downloading', progress: 0 });
  try {
    await deps.service.downloadModel();
  } catch (error) {
    set({ kind: 'error', message: text(error) });
  }
}

export async function cancelPack(deps: PanelDeps, set: Set): Promise<void> {
  try {
    await deps.service.cancelDownload();
    set({ kind: 'missing' });
    deps.toast('success', 'Download cancelled');
  } catch (error) {
    deps.warn(`Failed to cancel language pack download: ${text(error)}`);
  }
}

// The pack's events while its language is chosen.
export function onProgress(set: Set, progress: number) {
  set({ kind: 'downloading', progress });
}

export function onWarmupStarted(set: Set) {
  set({ kind: 'optimizing' });
}

export async function onComplete(pack: PackValues, deps: PanelDeps, set: Set): Promise<void> {
  const failed = (cause: string) =>
    set({
      kind: 'error',
      message: `Downloaded but failed to load: ${cause}. Basic transcription will be used instead.`,
    });
  set({ kind: 'loading' });
  try {
    const loaded = await deps.service.loadModel();
    await deps.saveProvider(pack.id);
    // A load the gate refused answers false and is not checked further.
    if (loaded && !(await deps.service.isModelLoaded()))
      return failed('Model reported as not loaded after load call');
    set({ kind: 'ready' });
    deps.toast(
      'success',
      `${pack.word} transcription ready`,
      `${pack.word} language pack is loaded and ready to use`,
    );
  } catch (error) {
    failed(text(error));
  }
}

export function onDownloadError(deps: PanelDeps, set: Set, error: string) {
  set({ kind: 'error', message: error });
  deps.toast('error', 'Download failed', error);
}

// The downloading strip's size line: "257 / 513 MB" at 50 % (halves round up).
export function downloadedLine(pack: PackValues, progress: number): string {
  return `${Math.round((pack.sizeMb * progress) / 100)} / ${pack.sizeMb} MB`;
}
