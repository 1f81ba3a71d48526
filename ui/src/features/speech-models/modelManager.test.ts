import { describe, expect, it } from 'vitest';
import type { ParakeetModelInfo } from './api';
import {
  cancelled,
  completeEvent,
  emptyManager,
  errorEvent,
  initialSelection,
  loaded,
  orderForDisplay,
  progressEvent,
  startDownload,
} from './modelManager';

const model = (name: string, status: ParakeetModelInfo['status']): ParakeetModelInfo => ({
  name,
  path: `/models/parakeet/${name}`,
  size_mb: 670,
  quantization: 'Int8',
  speed: '',
  status,
  description: '',
});
const V3 = 'parakeet-tdt-0.6b-v3-int8';
const V2 = 'parakeet-tdt-0.6b-v2-int8';

describe('Parakeet model manager state', () => {
  it('picks v3 when downloaded, else the first downloaded model', () => {
    expect(initialSelection([model(V3, 'Available'), model(V2, 'Available')])).toBe(V3);
    expect(initialSelection([model(V3, 'Missing'), model(V2, 'Available')])).toBe(V2);
    expect(initialSelection([model(V3, 'Missing')])).toBeUndefined();
    expect(
      orderForDisplay([model(V2, 'Missing'), model(V3, 'Missing')]).map((m) => m.name),
    ).toEqual([V3, V2]);
  });

  it('moves a card through download, throttled progress, complete, error and cancel', () => {
    let state = loaded(emptyManager(), [model(V3, 'Missing')]);
    state = startDownload(state, V3)!;
    expect(state.models[0]?.status).toEqual({ Downloading: 0 });
    expect(startDownload(state, V3)).toBeNull();

    // 1, 2, 3 % within 300 ms show once; a jump to 6 % shows at once.
    const early: [number, number][] = [
      [1, 0],
      [2, 100],
      [3, 200],
    ];
    for (const [p, t] of early) state = progressEvent(state, V3, p, t);
    expect(state.models[0]?.status).toEqual({ Downloading: 1 });
    state = progressEvent(state, V3, 6, 250);
    expect(state.models[0]?.status).toEqual({ Downloading: 6 });

    const done = completeEvent(state, V3);
    expect(done.models[0]?.status).toBe('Available');
    expect(done.downloading.size).toBe(0);
    expect(done.shown.size).toBe(0);

    const failed = errorEvent(state, V3, 'Download cancelled by user');
    expect(failed.models[0]?.status).toEqual({ Error: 'Download cancelled by user' });
    expect(startDownload(failed, V3)).not.toBeNull(); // Try Again

    expect(cancelled(state, V3).models[0]?.status).toBe('Missing');
  });
});
