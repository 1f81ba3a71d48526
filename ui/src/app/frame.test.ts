import { describe, expect, it } from 'vitest';
import {
  applyLlmProgress,
  applyPackEvent,
  initialUpgradeState,
  overallPercent,
  upgradeItems,
  upgradeTitle,
  type UpgradeState,
} from '../features/ai-upgrade';
import { formatDuration } from '../session/recording/RecordingState';
import { selectTab, type TabVisibility } from '../features/settings';
import { clampSidebarWidth, recordButtonState } from '../features/library';
import { parseThemeChoice, resolveTheme } from '../session/theme/ThemeProvider';

describe('the sidebar width', () => {
  it.each([
    [500, 400],
    [100, 256],
    [300.4, 300],
    [Number.NaN, 328],
  ])('%d is held at %d', (width, held) => {
    expect(clampSidebarWidth(width)).toBe(held);
  });
});

describe('the record button', () => {
  const idle = { hasActiveRecording: false, isPreparingModel: false, isRecordingDisabled: false };
  it.each([
    ['idle', idle, 'sidebar.takeNotes', false],
    [
      'recording, even while processing',
      { ...idle, hasActiveRecording: true, isRecordingDisabled: true },
      'sidebar.stopRecording',
      false,
    ],
    ['preparing the model', { ...idle, isPreparingModel: true }, 'sidebar.preparingSpeech', true],
    ['processing', { ...idle, isRecordingDisabled: true }, 'sidebar.processingRecording', true],
  ])('%s', (_name, state, hintKey, disabled) => {
    expect(recordButtonState(state)).toEqual({ hintKey, disabled });
  });

  it('shows durations as minutes and two-digit seconds', () => {
    expect([0, 9, 75, 3600].map(formatDuration)).toEqual(['0:00', '0:09', '1:15', '60:00']);
  });
});

describe('the settings tab', () => {
  const tabs: Array<{ id: string; visibility: TabVisibility }> = [
    { id: 'general', visibility: 'always' },
    { id: 'prompts', visibility: 'developer' },
    { id: 'dictation', visibility: 'dictation' },
    { id: 'account', visibility: 'always' },
  ];
  it.each([
    ['account', false, null, 'account'],
    ['nothing-like-it', false, null, 'general'],
    [null, false, null, 'general'],
    ['prompts', false, null, 'general'],
    ['prompts', true, null, 'prompts'],
    ['dictation', false, null, 'dictation'],
    ['dictation', false, false, 'general'],
  ])(
    '%j (developer %s, dictation %s) shows %s',
    (requested, isDeveloper, dictationVisible, shown) => {
      expect(selectTab(requested, tabs, { isDeveloper, dictationVisible })).toBe(shown);
    },
  );
});

describe('the theme', () => {
  it.each([
    ['light', 'light'],
    ['dark', 'dark'],
    ['system', 'system'],
    ['purple', 'light'],
    [null, 'light'],
  ])('a stored %j counts as %s', (stored, choice) => {
    expect(parseThemeChoice(stored)).toBe(choice);
  });

  it('resolves "system" from the operating system only', () => {
    expect([
      resolveTheme('system', true),
      resolveTheme('system', false),
      resolveTheme('light', true),
    ]).toEqual(['dark', 'light', 'light']);
  });
});

describe('the AI component download card', () => {
  const progress = (
    state: UpgradeState,
    kind: string,
    downloaded: number,
    total: number,
    status = 'downloading',
  ) =>
    applyLlmProgress(state, {
      model_id: 'm',
      kind,
      status,
      downloaded_bytes: downloaded,
      total_bytes: total,
    });

  it('sums the bytes of every entry and rounds the percentage', () => {
    let state = progress(initialUpgradeState, 'gguf', 1, 3);
    state = progress(state, 'tokenizer', 0, 0);
    expect(upgradeItems(state)).toEqual([{ id: 'ai-assistant', percent: 33 }]);
    state = progress(state, 'tokenizer', 1, 1);
    expect(upgradeItems(state)).toEqual([{ id: 'ai-assistant', percent: 50 }]);
    expect(upgradeItems(progress(initialUpgradeState, 'gguf', 5, 4))[0]?.percent).toBe(100);
    expect(upgradeItems(progress(initialUpgradeState, 'gguf', 0, 0))).toEqual([]);
  });

  it('is ready when the last entry completes and failed when one errs', () => {
    const running = progress(initialUpgradeState, 'gguf', 1, 2);
    const done = applyLlmProgress(running, { model_id: 'm', kind: 'gguf', status: 'complete' });
    expect([upgradeItems(done), done.ready, done.assistantFailed]).toEqual([[], true, false]);
    const failed = applyLlmProgress(running, { model_id: 'm', kind: 'gguf', status: 'error' });
    expect([failed.ready, failed.assistantFailed]).toEqual([false, true]);
  });

  it('follows the packs after the assistant, and a failed pack keeps the card from ready', () => {
    let state = progress(initialUpgradeState, 'gguf', 2, 5);
    state = applyPackEvent(state, 'transcription-ko', 'progress', 60);
    state = applyPackEvent(state, 'transcription-ja', 'progress', 40);
    expect(upgradeItems(state)).toEqual([
      { id: 'ai-assistant', percent: 40 },
      { id: 'transcription-ja', percent: 40 },
      { id: 'transcription-ko', percent: 60 },
    ]);
    expect(overallPercent(upgradeItems(state).slice(1))).toBe(50);
    state = applyLlmProgress(state, { model_id: 'm', kind: 'gguf', status: 'complete' });
    state = applyPackEvent(state, 'transcription-ja', 'error');
    expect([upgradeItems(state), state.failedPacks]).toEqual([
      [{ id: 'transcription-ko', percent: 60 }],
      ['transcription-ja'],
    ]);
    state = applyPackEvent(state, 'transcription-ko', 'complete');
    expect([upgradeItems(state), state.ready]).toEqual([[], false]);
    // A new start of the failed pack clears its failure; its end makes the card ready.
    state = applyPackEvent(state, 'transcription-ja', 'progress', 5);
    expect(state.failedPacks).toEqual([]);
    state = applyPackEvent(state, 'transcription-ja', 'complete');
    expect(state.ready).toBe(true);
  });

  it('titles the card by what downloads, and averages the items', () => {
    const name = () => '日本語';
    expect(upgradeTitle([{ id: 'ai-assistant', percent: 1 }], name)).toEqual({
      key: 'aiUpgrade.titleAssistant',
    });
    expect(
      upgradeTitle(
        [
          { id: 'ai-assistant', percent: 1 },
          { id: 'transcription-ja', percent: 2 },
        ],
        name,
      ),
    ).toEqual({ key: 'aiUpgrade.titleAssistantAndPack', values: { language: '日本語' } });
    expect(upgradeTitle([{ id: 'transcription-ja', percent: 2 }], name)).toEqual({
      key: 'aiUpgrade.titlePack',
      values: { language: '日本語' },
    });
    expect(
      upgradeTitle(
        [
          { id: 'ai-assistant', percent: 1 },
          { id: 'transcription-ja', percent: 2 },
          { id: 'transcription-ko', percent: 3 },
        ],
        name,
      ),
    ).toEqual({ key: 'aiUpgrade.titleMany', values: { count: 3 } });
    expect(
      overallPercent([
        { id: 'ai-assistant', percent: 33 },
        { id: 'transcription-ja', percent: 50 },
      ]),
    ).toBe(42);
  });
});
