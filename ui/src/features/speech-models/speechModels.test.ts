import { describe, expect, it } from 'vitest';
import { createPackService, createRecordingService, type PackService } from './api';
import {
  PACKS,
  checkPack,
  downloadedLine,
  leavePack,
  onComplete,
  type PanelDeps,
  type PanelState,
} from './packPanel';
import { displayOf, parseLanguagePackStatus, shouldShowProgress, sizeText } from './status';

describe('parseLanguagePackStatus', () => {
  it.each([
    ['Available', { status: 'Available' }],
    ['Missing', { status: 'Missing' }],
    ['Downloading:42', { status: 'Downloading', downloadProgress: 42 }],
    ['Downloading:soon', { status: 'Downloading', downloadProgress: 0 }],
    [
      'Corrupted:File too small: 4 bytes (expected ~5 bytes)',
      { status: 'Corrupted', corruptReason: 'File too small: 4 bytes (expected ~5 bytes)' },
    ],
    ['something new', { status: 'Missing' }],
  ])('%s', (text, parsed) => {
    expect(parseLanguagePackStatus(text)).toEqual(parsed);
  });
});

describe('display helpers', () => {
  it('writes sizes and names', () => {
    expect(sizeText(1500)).toBe('1.5GB');
    expect(sizeText(670)).toBe('670MB');
    expect(displayOf('parakeet-tdt-0.6b-v3-int8', '').name).toBe('Lightning');
    expect(displayOf('other', 'its own words')).toEqual({
      name: 'other',
      icon: '📦',
      tagline: 'its own words',
    });
    expect(downloadedLine(PACKS.kotoba, 50)).toBe('257 / 513 MB');
    expect(downloadedLine(PACKS.korean, 50)).toBe('732 / 1463 MB');
  });

  it('throttles progress to 300 ms or 5 points', () => {
    const shown = { value: 1, at: 1000 };
    expect(shouldShowProgress(undefined, 1, 1000)).toBe(true);
    expect(shouldShowProgress(shown, 2, 1100)).toBe(false);
    expect(shouldShowProgress(shown, 3, 1300)).toBe(false);
    expect(shouldShowProgress(shown, 6, 1100)).toBe(true);
    expect(shouldShowProgress(shown, 2, 1301)).toBe(true);
  });
});

describe('RecordingService', () => {
  it('sends each command with its arguments and answers false for a gated pack load', async () => {
    const calls: [string, unknown][] = [];
    const service = createRecordingService((command, args) => {
      calls.push([command, args]);
      if (command === 'kotoba_load_model')
        return Promise.reject(
          'Local AI blocked: Kotoba model is off while the cloud route is active',
        );
      if (command === 'korean_load_model') return Promise.reject('Korean model file not found');
      return Promise.resolve(command === 'parakeet_has_available_models' ? true : null);
    });
    await service.parakeetDownloadModel('parakeet-tdt-0.6b-v3-int8');
    expect(await service.parakeetHasAvailableModels()).toBe(true);
    expect(await service.kotobaLoadModel()).toBe(false);
    await expect(service.koreanLoadModel()).rejects.toBe('Korean model file not found');
    expect(calls[0]).toEqual([
      'parakeet_download_model',
      { modelName: 'parakeet-tdt-0.6b-v3-int8' },
    ]);
  });
});

function panelHarness(overrides: Partial<PackService>, status = 'Available') {
  const states: PanelState[] = [];
  const log: string[] = [];
  const service: PackService = {
    ...createPackService(
      'kotoba',
      createRecordingService(() => Promise.resolve(null)),
    ),
    init: () => Promise.resolve(),
    getModelStatus: () => Promise.resolve(status),
    isModelLoaded: () => Promise.resolve(false),
    loadModel: () => Promise.resolve(true),
    cancelDownload: () => {
      log.push('cancel');
      return Promise.resolve();
    },
    ...overrides,
  };
  const deps: PanelDeps = {
    service,
    saveProvider: (provider) => {
      log.push(`save ${provider}`);
      return Promise.resolve();
    },
    toast: (_kind, title) => log.push(title),
    warn: (message) => log.push(message),
  };
  return { states, log, deps, set: (s: PanelState) => states.push(s) };
}

describe('language-pack panel', () => {
  it.each([
    ['Missing', [{ kind: 'checking' }, { kind: 'missing' }]],
    ['Downloading:12', [{ kind: 'checking' }, { kind: 'downloading', progress: 12 }]],
    [
      'Corrupted:x',
      [{ kind: 'checking' }, { kind: 'corrupted', reason: 'Model file is corrupted' }],
    ],
    ['Available', [{ kind: 'checking' }, { kind: 'loading' }, { kind: 'ready' }]],
  ])('checks a %s pack', async (status, expected) => {
    const h = panelHarness({}, status);
    await checkPack(PACKS.kotoba, h.deps, h.set);
    expect(h.states).toEqual(expected);
  });

  it('reports a failed load during the check', async () => {
    const h = panelHarness({ loadModel: () => Promise.reject('no file') });
    await checkPack(PACKS.kotoba, h.deps, h.set);
    expect(h.states.at(-1)).toEqual({
      kind: 'error',
      message:
        'Failed to load Japanese language pack: no file. Basic transcription will be used instead.',
    });
  });

  it('loads and saves after a download, also when the gate refused the load', async () => {
    for (const loaded of [true, false]) {
      const h = panelHarness({
        loadModel: () => Promise.resolve(loaded),
        isModelLoaded: () => Promise.resolve(loaded),
      });
      await onComplete(PACKS.kotoba, h.deps, h.set);
      expect(h.states).toEqual([{ kind: 'loading' }, { kind: 'ready' }]);
      expect(h.log).toEqual(['save kotoba', 'Japanese transcription ready']);
    }
    const h = panelHarness({ isModelLoaded: () => Promise.resolve(false) });
    await onComplete(PACKS.kotoba, h.deps, h.set);
    expect(h.states.at(-1)).toEqual({
      kind: 'error',
      message:
        'Downloaded but failed to load: Model reported as not loaded after load call. Basic transcription will be used instead.',
    });
  });

  it('cancels a running download when the language changes away', async () => {
    const h = panelHarness({});
    await leavePack({ kind: 'downloading', progress: 30 }, h.deps, h.set);
    await leavePack({ kind: 'ready' }, h.deps, h.set);
    expect(h.log).toEqual(['cancel']);
    expect(h.states).toEqual([{ kind: 'idle' }, { kind: 'idle' }]);
  });
});
