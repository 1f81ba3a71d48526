// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { I18nextProvider } from 'react-i18next';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createI18n } from '../../app/i18n';
import { TooltipProvider } from '../../components';
import { TranscriptView, type TranscriptViewProps, type ViewSegment } from './TranscriptView';

const i18n = createI18n({
  storedLanguage: () => 'en',
  storeLanguage: () => {},
  browserLanguage: () => null,
  setDocumentLanguage: () => {},
});

const seg = (id: string, text: string, extra: Partial<ViewSegment> = {}): ViewSegment => ({
  id,
  text,
  timestamp: '10:00',
  ...extra,
});

function show(props: Partial<TranscriptViewProps>) {
  const onRenameSpeaker = vi.fn();
  render(
    <I18nextProvider i18n={i18n}>
      <TooltipProvider>
        <TranscriptView
          segments={[]}
          speakerNames={null}
          onRenameSpeaker={onRenameSpeaker}
          recordingHere={false}
          isPaused={false}
          isStopping={false}
          isProcessing={false}
          onCopy={() => {}}
          {...props}
        />
      </TooltipProvider>
    </I18nextProvider>,
  );
  return { onRenameSpeaker };
}

afterEach(cleanup);

describe('TranscriptView', () => {
  it('cleans rows, hides filler-only ones and shows blank ones as silence', () => {
    show({
      segments: [
        seg('a', 'um, so so so we we agreed', { audioStartTime: 4503.7 }),
        seg('b', 'uh'),
        seg('c', '   '),
        seg('d', 'the the plan'),
      ],
    });
    const rows = screen.getAllByTestId('transcript-row').map((r) => r.textContent);
    expect(rows).toEqual(['[75:03]so we agreed', '10:00[Silence]', '10:00the the plan']);
  });

  it('gives consecutive rows of one speaker one header, named by the default rule', () => {
    show({
      segments: [
        seg('a', 'one', { speakerId: 'SPEAKER_01' }),
        seg('b', 'two', { speakerId: 'SPEAKER_01' }),
        seg('c', 'three', { speakerId: 'SYSTEM_AUDIO' }),
      ],
    });
    const headers = screen.getAllByTestId('speaker-header');
    expect(headers.map((h) => h.textContent)).toEqual(['Speaker 1', 'System Audio']);
    expect(headers.map((h) => h.className)).toEqual([
      'transcript-speaker speaker-emerald',
      'transcript-speaker speaker-emerald',
    ]);
  });

  it('saves nothing for an empty name when none was stored, and clears a stored one', () => {
    const { onRenameSpeaker } = show({
      segments: [seg('a', 'hello', { speakerId: 'B' })],
    });
    fireEvent.click(screen.getByTestId('speaker-header'));
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    expect(onRenameSpeaker).not.toHaveBeenCalled();
    cleanup();

    const named = show({
      segments: [seg('a', 'hello', { speakerId: 'B' })],
      speakerNames: { B: 'Lee' },
    });
    fireEvent.click(screen.getByTestId('speaker-header'));
    expect(screen.getByPlaceholderText('Speaker name')).toHaveProperty('value', 'Lee');
    fireEvent.change(screen.getByPlaceholderText('Speaker name'), { target: { value: '  Dana ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    expect(named.onRenameSpeaker).toHaveBeenLastCalledWith('B', 'Dana');
    fireEvent.click(screen.getByTestId('speaker-header'));
    fireEvent.click(screen.getByRole('button', { name: 'Clear name' }));
    expect(named.onRenameSpeaker).toHaveBeenLastCalledWith('B', null);
  });

  it('highlights the row holding the first 50 characters of a longer cited text', () => {
    const long = 'we will ship the quarterly report to finance on friday morning';
    show({
      segments: [seg('a', 'nothing here'), seg('b', `${long.slice(0, 50)} and more`)],
      findText: `${long.slice(0, 50)} and then something else`,
    });
    const rows = screen.getAllByTestId('transcript-row');
    expect(rows.map((r) => r.hasAttribute('data-highlighted'))).toEqual([false, true]);
  });

  it('shows the listening notice while recording here without segments', () => {
    show({ recordingHere: true, isPaused: true });
    expect(screen.getByTestId('transcript-listening').textContent).toContain('Recording paused');
  });
});
