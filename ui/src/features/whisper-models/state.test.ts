import { describe, expect, it } from 'vitest';
import {
  defaultSelection,
  mergeModelList,
  readStoredDownloads,
  shouldShowProgress,
  sizeText,
  writeStoredDownloads,
} from './state';
import type { ModelInfo, ModelStatus } from './types';

function model(name: string, status: ModelStatus): ModelInfo {
  return { name, path: '', size_mb: 100, accuracy: 'Good', speed: 'Fast', status, description: '' };
}

describe('mergeModelList', () => {
  it('keeps running downloads and drops those whose model is missing or corrupted', () => {
    const models = [
      model('tiny', 'Missing'),
      model('base', { Corrupted: { file_size: 1, expected_min_size: 2 } }),
      model('small', { Downloading: { progress: 42 } }),
      model('medium', { Error: 'boom' }),
      model('large-v3', 'Available'),
      model('large-v3-turbo', { Downloading: { progress: 7 } }),
    ];
    const { statuses, downloading } = mergeModelList(models, [
      'tiny',
      'base',
      'small',
      'medium',
      'large-v3',
    ]);
    expect(downloading).toEqual(['small', 'medium']);
    expect(statuses.get('tiny')).toEqual({ kind: 'missing' });
    expect(statuses.get('base')).toEqual({ kind: 'corrupted' });
    expect(statuses.get('small')).toEqual({ kind: 'downloading', progress: 42 });
    expect(statuses.get('medium')).toEqual({ kind: 'downloading', progress: 0 });
    expect(statuses.get('large-v3')).toEqual({ kind: 'available' });
    // Not started by this page: shown as the list says, with its progress.
    expect(statuses.get('large-v3-turbo')).toEqual({ kind: 'downloading', progress: 7 });
  });
});

describe('shouldShowProgress', () => {
  it.each([
    ['the first event', undefined, 1, 1000, true],
    ['within 300 ms and under 5 points', { at: 1000, progress: 10 }, 14, 1300, false],
    ['past 300 ms', { at: 1000, progress: 10 }, 11, 1301, true],
    ['5 points at once', { at: 1000, progress: 10 }, 15, 1001, true],
  ])('%s', (_name, last, progress, now, shown) => {
    expect(shouldShowProgress(last, progress, now)).toBe(shown);
  });
});

describe('selection and storage', () => {
  it('prefers base, else the first available model', () => {
    expect(defaultSelection([model('tiny', 'Available'), model('base', 'Available')])).toBe('base');
    expect(defaultSelection([model('base', 'Missing'), model('small', 'Available')])).toBe('small');
    expect(defaultSelection([model('base', 'Missing')])).toBeNull();
  });

  it('reads only a list of names back', () => {
    const items = new Map<string, string>();
    const storage = {
      getItem: (key: string) => items.get(key) ?? null,
      setItem: (key: string, value: string) => void items.set(key, value),
    };
    expect(readStoredDownloads(storage)).toEqual([]);
    writeStoredDownloads(storage, ['small', 'small', 'base']);
    expect(readStoredDownloads(storage)).toEqual(['small', 'base']);
    items.set('downloading-models', '{"not":"a list"}');
    expect(readStoredDownloads(storage)).toEqual([]);
    items.set('downloading-models', 'not json');
    expect(readStoredDownloads(storage)).toEqual([]);
  });

  it('writes sizes of a gigabyte and more in GB', () => {
    expect(sizeText(466)).toBe('466 MB');
    expect(sizeText(1550)).toBe('1.6 GB');
  });
});
