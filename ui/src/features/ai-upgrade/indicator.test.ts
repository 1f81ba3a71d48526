import { describe, expect, it } from 'vitest';
import {
  applyLlmProgress,
  applyPackEvent,
  initialUpgradeState,
  overallPercent,
  upgradeItems,
  upgradeTitle,
  type PackItemId,
} from './aiUpgrade';

const llm = (downloaded: number, total: number, status = 'downloading') => ({
  model_id: 'qwen2.5-3b',
  kind: 'gguf',
  status,
  downloaded_bytes: downloaded,
  total_bytes: total,
});

const NATIVE: Record<string, string> = {
  'transcription-ja': '日本語',
  'transcription-ko': '한국어',
};
const nativeName = (id: string) => NATIVE[id] ?? '';

// The pack items of the download card (one module with the local model's items).
describe('download card pack items', () => {
  it('names the assistant and one pack in the native language at their mean', () => {
    let state = applyPackEvent(initialUpgradeState, 'transcription-ja', 'progress', 40);
    state = applyLlmProgress(state, llm(60, 100));
    const list = upgradeItems(state);
    expect(list.map((i) => i.id)).toEqual(['ai-assistant', 'transcription-ja']);
    expect(overallPercent(list)).toBe(50);
    expect(upgradeTitle(list, nativeName)).toEqual({
      key: 'aiUpgrade.titleAssistantAndPack',
      values: { language: '日本語' },
    });
  });

  it.each([
    [['transcription-ja', 'transcription-ko'], false, 'aiUpgrade.titleTranscription'],
    [['transcription-ko'], false, 'aiUpgrade.titlePack'],
    [[], true, 'aiUpgrade.titleAssistant'],
    [['transcription-ja', 'transcription-ko'], true, 'aiUpgrade.titleMany'],
  ] as const)('packs %j with assistant %s give %s', (packs, assistant, key) => {
    let state = initialUpgradeState;
    for (const pack of packs) state = applyPackEvent(state, pack as PackItemId, 'progress', 10);
    if (assistant) state = applyLlmProgress(state, llm(1, 2));
    expect(upgradeTitle(upgradeItems(state), nativeName).key).toBe(key);
  });

  it('tracks failures and completions', () => {
    let state = applyPackEvent(initialUpgradeState, 'transcription-ko', 'progress', 30);
    state = applyPackEvent(state, 'transcription-ko', 'error');
    expect(upgradeItems(state)).toEqual([]);
    expect(state.failedPacks).toEqual(['transcription-ko']);
    state = applyPackEvent(state, 'transcription-ko', 'progress', 5);
    expect(state.failedPacks).toEqual([]);
    state = applyLlmProgress(applyLlmProgress(state, llm(1, 2)), llm(2, 2, 'complete'));
    expect(upgradeItems(state).map((i) => i.id)).toEqual(['transcription-ko']);
    expect(overallPercent([])).toBe(100);
  });
});
