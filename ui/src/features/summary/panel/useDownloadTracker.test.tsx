// @vitest-environment jsdom
import { act, renderHook, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { useDownloadTracker } from './useDownloadTracker';

function fakeBridge(answers: Record<string, () => unknown>) {
  let progress: ((event: { payload: unknown }) => void) | null = null;
  const invoke = vi.fn(async (command: string) => answers[command]?.());
  const listen = vi.fn(async (_name: string, handler: (event: { payload: unknown }) => void) => {
    progress = handler;
    return () => {};
  });
  return { invoke, listen, send: (payload: unknown) => progress?.({ payload }) };
}

describe('useDownloadTracker', () => {
  it('follows the download events', async () => {
    const bridge = fakeBridge({ tessalune_llm_status: () => false });
    const { result } = renderHook(() => useDownloadTracker('m1', bridge.invoke, bridge.listen));
    await waitFor(() => expect(bridge.listen).toHaveBeenCalled());
    act(() => bridge.send({ status: 'downloading', progress: 40 }));
    expect(result.current).toMatchObject({ status: 'downloading', progress: 40 });
    act(() => bridge.send({ status: 'downloading', progress: 100 }));
    expect(result.current.status).toBe('complete');
    act(() => bridge.send({ status: 'failed', error: 'disk full', progress: 12 }));
    expect(result.current).toMatchObject({ status: 'failed', progress: 12 });
  });

  it('retries with the language preference and takes the answered path as complete', async () => {
    const bridge = fakeBridge({
      tessalune_llm_status: () => false,
      get_language_preference: () => 'ko',
      tessalune_llm_ensure_ready_for_language: () => '/models/llm/korean.gguf',
    });
    const { result } = renderHook(() => useDownloadTracker('m1', bridge.invoke, bridge.listen));
    await act(() => result.current.retry());
    expect(bridge.invoke).toHaveBeenCalledWith('tessalune_llm_ensure_ready_for_language', {
      language: 'ko',
      meetingId: 'm1',
    });
    expect(result.current).toMatchObject({ status: 'complete', progress: 100 });
  });

  it('falls back to English and ends failed when the model cannot be made ready', async () => {
    const bridge = fakeBridge({
      get_language_preference: () => {
        throw 'no row';
      },
      tessalune_llm_ensure_ready_for_language: () => {
        throw 'checksum mismatch';
      },
    });
    const { result } = renderHook(() => useDownloadTracker(null, bridge.invoke, bridge.listen));
    await act(() => result.current.retry());
    expect(bridge.invoke).toHaveBeenCalledWith('tessalune_llm_ensure_ready_for_language', {
      language: 'en',
      meetingId: null,
    });
    expect(result.current.status).toBe('failed');
  });
});
