import { describe, expect, it } from 'vitest';
import {
  emptyIndicator,
  items,
  llmEvent,
  overallPercent,
  packEvent,
  remainingText,
  title,
} from './indicator';

const llm = (downloaded: number, total: number, status = 'downloading') => ({
  model_id: 'qwen2.5-3b',
  kind: 'gguf',
  status,
  downloaded_bytes: downloaded,
  total_bytes: total,
});

describe('AIUpgradeIndicator', () => {
  it('names the assistant and one pack in the native language at their mean', () => {
    let state = packEvent(emptyIndicator(), 'ja', 'progress', 40);
    state = llmEvent(state, llm(60, 100));
    const list = items(state);
    expect(list.map((i) => i.id)).toEqual(['ai-assistant', 'transcription-ja']);
    expect(overallPercent(list)).toBe(50);
    expect(title(list)).toEqual({
      key: 'aiUpgrade.updatingAiAndLangTranscription',
      values: { language: '日本語' },
    });
  });

  it.each([
    [['ja', 'ko'], false, 'aiUpgrade.updatingTranscription'],
    [['ko'], false, 'aiUpgrade.settingUpLangTranscription'],
    [[], true, 'aiUpgrade.upgradingAi'],
    [['ja', 'ko'], true, 'aiUpgrade.updatingComponents'],
  ] as const)('packs %j with assistant %s give %s', (packs, assistant, key) => {
    let state = emptyIndicator();
    for (const p of packs) state = packEvent(state, p, 'progress', 10);
    if (assistant) state = llmEvent(state, llm(1, 2));
    expect(title(items(state)).key).toBe(key);
  });

  it('tracks failures and completions', () => {
    let state = packEvent(emptyIndicator(), 'ko', 'progress', 30);
    state = packEvent(state, 'ko', 'error');
    expect(items(state)).toEqual([]);
    expect([...state.failed]).toEqual(['transcription-ko']);
    state = packEvent(state, 'ko', 'progress', 5);
    expect(state.failed.size).toBe(0);
    state = llmEvent(llmEvent(state, llm(1, 2)), llm(2, 2, 'complete'));
    expect(items(state).map((i) => i.id)).toEqual(['transcription-ko']);
    expect(overallPercent([])).toBe(100);
  });
});

describe('remainingText', () => {
  it.each([
    [0, ''],
    [42.4, '42s remaining'],
    [120, '2m remaining'],
    [125, '2m 5s remaining'],
    [3900, '1h 5m remaining'],
  ])('%d s', (seconds, text) => {
    expect(remainingText(seconds)).toBe(text);
  });
});
