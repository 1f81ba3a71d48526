// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { I18nextProvider } from 'react-i18next';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createI18n } from '../../session/i18n';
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

  // A finished meeting is no invitation to record: it says no speech was transcribed, and why
  // when its stop said.
  it.each<[string, TranscriptViewProps['outcome'], string]>([
    ['an outcome not known', null, 'This recording has no transcript.'],
    [
      'nothing heard',
      { transcribedChunks: 0, rejectedChunks: 0, rejectionReason: null },
      'No speech was heard during the recording.',
    ],
    [
      'every chunk below the confidence threshold',
      { transcribedChunks: 0, rejectedChunks: 4, rejectionReason: 'low_confidence' },
      'Speech was heard 4 times, but each time it was transcribed with too little confidence to keep.',
    ],
    [
      'no words from the model',
      { transcribedChunks: 0, rejectedChunks: 1, rejectionReason: 'no_text' },
      'Speech was heard once, but the speech model gave no words for it.',
    ],
  ])('a finished meeting without segments: %s', (_name, outcome, hint) => {
    show({ isStored: true, outcome });
    const empty = screen.getByTestId('transcript-no-speech');
    expect(empty.textContent).toContain('No speech was transcribed');
    expect(empty.textContent).toContain(hint);
    expect(screen.queryByText('Press Record to start capturing audio.')).toBeNull();
  });

  it('shows the stop stage while a meeting is finished, with or without segments', () => {
    const progress = { stage: 'processing_transcripts', progress: 40, elapsedSeconds: 12 };
    show({ isStored: true, stopProgress: progress });
    expect(screen.getByTestId('transcript-finishing').textContent).toBe(
      'Finishing the recording…Transcribing the last speech… 40% · 12 seconds',
    );
    cleanup();
    show({ segments: [seg('a', 'hello')], stopProgress: { ...progress, stage: 'finalizing' } });
    expect(screen.getByTestId('transcript-stop-stage').textContent).toBe(
      'Saving the audio and files… 40% · 12 seconds',
    );
  });
});

describe('TranscriptView with a long transcript', () => {
  const ROW = 32; // the height a row is taken as before it is measured
  const many = Array.from({ length: 5000 }, (_, i) => seg(`s${i}`, `point ${i} of the meeting`));
  const texts = () =>
    screen
      .getAllByTestId('transcript-row')
      .map((r) => r.querySelector('.transcript-text')?.textContent);

  afterEach(() => {
    vi.unstubAllGlobals();
    delete (Element.prototype as Partial<Element>).scrollTo;
  });

  it('draws only the rows near the view and follows the scroll', () => {
    show({ segments: many });
    const scroller = screen.getByTestId('transcript-scroller');
    expect(texts().length).toBeLessThan(60);
    expect(texts()[0]).toBe('point 0 of the meeting');
    expect((scroller.querySelector('.transcript-space') as HTMLElement).style.height).toBe(
      `${5000 * ROW}px`,
    );

    scroller.scrollTop = 2500 * ROW;
    fireEvent.scroll(scroller);
    const shown = texts();
    expect(shown).toContain('point 2500 of the meeting');
    expect(shown).not.toContain('point 0 of the meeting');
    expect(shown.length).toBeLessThan(60);
  });

  it('scrolls a found passage far down into view and highlights it', () => {
    const scrollTo = vi.fn();
    Element.prototype.scrollTo = scrollTo as unknown as Element['scrollTo'];
    show({ segments: many, findText: 'point 4321 of' });
    // Its row brought to the bottom of the 800-px fallback viewport.
    expect(scrollTo).toHaveBeenCalledWith({ top: 4322 * ROW - 800, behavior: 'smooth' });
    const row = screen
      .getAllByTestId('transcript-row')
      .find((r) => r.dataset['segmentId'] === 's4321');
    expect(row?.hasAttribute('data-highlighted')).toBe(true);
  });

  it('keeps the rows in view in place when rows above them measure taller', () => {
    const observers: { callback: ResizeObserverCallback; targets: Set<Element> }[] = [];
    vi.stubGlobal(
      'ResizeObserver',
      class {
        targets = new Set<Element>();
        constructor(callback: ResizeObserverCallback) {
          observers.push({ callback, targets: this.targets });
        }
        observe(target: Element) {
          this.targets.add(target);
        }
        unobserve(target: Element) {
          this.targets.delete(target);
        }
        disconnect() {
          this.targets.clear();
        }
      },
    );
    show({ segments: many });
    const scroller = screen.getByTestId('transcript-scroller');
    scroller.scrollTop = 1000 * ROW;
    fireEvent.scroll(scroller);

    // Every drawn row turns out 20 px taller than assumed; the rows above row 1000 that are
    // drawn (the overscan) push it down by as much, and the scroll position follows.
    const rows = observers.find((o) => [...o.targets].some((t) => t.closest('.transcript-item')));
    const items = [...(rows?.targets ?? [])] as HTMLElement[];
    for (const item of items)
      Object.defineProperty(item, 'offsetHeight', { configurable: true, value: ROW + 20 });
    const above = items.filter((item) => Number(item.dataset['key']?.slice(1)) < 1000).length;
    expect(above).toBeGreaterThan(0);
    act(() =>
      rows?.callback(
        items.map((target) => ({ target }) as unknown as ResizeObserverEntry),
        {} as ResizeObserver,
      ),
    );
    expect(scroller.scrollTop).toBe(1000 * ROW + above * 20);
    expect(texts()).toContain('point 1000 of the meeting');
  });
});
