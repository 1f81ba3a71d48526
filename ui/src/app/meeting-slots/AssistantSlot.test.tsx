// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { I18nextProvider } from 'react-i18next';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createI18n } from '../../session/i18n';
import { AssistantSlot } from './AssistantSlot';

vi.mock('../../features/assistant/pageService', () => ({
  pageRagService: () => ({
    checkIndexed: async () => ({
      isIndexed: true,
      hasChunks: true,
      hasEmbeddings: true,
      chunkCount: 1,
    }),
  }),
}));

const i18n = createI18n({
  storedLanguage: () => 'en',
  storeLanguage: () => {},
  browserLanguage: () => null,
  setDocumentLanguage: () => {},
});

afterEach(cleanup);

function show(hasSummary: boolean) {
  return render(
    <I18nextProvider i18n={i18n}>
      <main data-testid="page">
        <AssistantSlot
          meetingId="m1"
          hasSummary={hasSummary}
          onSourceClick={() => {}}
          getNotesMarkdown={() => ''}
          onNotesApply={async () => {}}
        />
      </main>
      <div role="dialog" data-testid="dialog" />
    </I18nextProvider>,
  );
}

describe('AssistantSlot', () => {
  it('offers the assistant only for a meeting with generated notes', () => {
    show(false);
    expect(screen.queryByTestId('ask-murna-open')).toBeNull();
    cleanup();
    show(true);
    expect(screen.getByTestId('ask-murna-open')).toBeTruthy();
  });

  it('closes on a press outside the panel, not inside it or in a dialog', async () => {
    show(true);
    fireEvent.click(screen.getByTestId('ask-murna-open'));
    const panel = await screen.findByTestId('ask-murna-panel', {}, { timeout: 10_000 });
    await screen.findByText('Ask anything about what was captured');
    fireEvent.pointerDown(panel);
    fireEvent.pointerDown(screen.getByTestId('dialog'));
    expect(screen.queryByTestId('ask-murna-panel')).not.toBeNull();
    act(() => void fireEvent.pointerDown(screen.getByTestId('page')));
    expect(screen.queryByTestId('ask-murna-panel')).toBeNull();
    expect(screen.getByTestId('ask-murna-open')).toBeTruthy();
  }, 20_000);
});
