// @vitest-environment jsdom
import { act, cleanup, renderHook } from '@testing-library/react';
import type { ReactNode } from 'react';
import { I18nextProvider } from 'react-i18next';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createI18n } from '../../session/i18n';
import type { SpeakerNames } from '../library';
import { useSpeakerNames } from './useSpeakerNames';

const i18n = createI18n({
  storedLanguage: () => 'en',
  storeLanguage: () => {},
  browserLanguage: () => null,
  setDocumentLanguage: () => {},
});
const wrapper = ({ children }: { children: ReactNode }) => (
  <I18nextProvider i18n={i18n}>{children}</I18nextProvider>
);

afterEach(cleanup);

function setup(
  answer: (update: Record<string, string | null>) => Promise<SpeakerNames | null>,
  questionIndex?: Parameters<typeof useSpeakerNames>[0]['questionIndex'],
) {
  const sent: Array<Record<string, string | null>> = [];
  const hook = renderHook(
    () =>
      useSpeakerNames({
        meetingId: 'm-1',
        recordNames: { A: 'Ann' },
        hasSummary: false,
        regenerate: () => {},
        setSpeakerNames: (_id, update) => {
          sent.push(update);
          return answer(update);
        },
        questionIndex,
      }),
    { wrapper },
  );
  return { hook, sent };
}

describe('useSpeakerNames', () => {
  it('sends one trimmed entry and shows the answer as the truth', async () => {
    const { hook, sent } = setup(async () => ({ A: 'Ann', B: 'Lee' }));
    await act(() => hook.result.current.renameSpeaker(' B ', '  Lee '));
    expect(sent).toEqual([{ B: 'Lee' }]);
    expect(hook.result.current.names).toEqual({ A: 'Ann', B: 'Lee' });
  });

  it('restores the shown name when clearing it fails', async () => {
    let fail: (error: Error) => void = () => {};
    const { hook, sent } = setup(
      () => new Promise<SpeakerNames | null>((_resolve, reject) => (fail = reject)),
    );
    let pending: Promise<void> = Promise.resolve();
    act(() => {
      pending = hook.result.current.renameSpeaker('A', '   ');
    });
    expect(sent).toEqual([{ A: null }]);
    expect(hook.result.current.names).toBeNull();
    await act(async () => {
      fail(new Error('offline'));
      await pending;
    });
    expect(hook.result.current.names).toEqual({ A: 'Ann' });
  });

  it('indexes an indexed meeting again after a rename that was saved, never after a failed one', async () => {
    const index = {
      checkIndexed: vi.fn(async () => ({
        isIndexed: true,
        hasChunks: true,
        hasEmbeddings: true,
        chunkCount: 2,
      })),
      reindex: vi.fn(async () => {}),
    };
    const saved = setup(async () => ({ A: 'Ann', B: 'Lee' }), index);
    await act(() => saved.hook.result.current.renameSpeaker('B', 'Lee'));
    expect(index.reindex).toHaveBeenCalledWith('m-1');

    vi.spyOn(console, 'error').mockImplementation(() => {});
    const failed = setup(async () => {
      throw new Error('offline');
    }, index);
    await act(() => failed.hook.result.current.renameSpeaker('B', 'Lee'));
    expect(index.checkIndexed).toHaveBeenCalledTimes(1);
  });
});
