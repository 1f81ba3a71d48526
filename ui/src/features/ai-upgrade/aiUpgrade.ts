// The state of the AI component download card: the local language model's download entries
// (one per model id and file kind), whether the AI assistant's download failed, and the
// Japanese and Korean packs' percentages and failures.
export interface ModelEntry {
  downloaded: number;
  total: number;
}

export type PackItemId = 'transcription-ja' | 'transcription-ko';

export interface UpgradeState {
  entries: Record<string, ModelEntry>;
  assistantFailed: boolean;
  packs: Partial<Record<PackItemId, number>>;
  failedPacks: PackItemId[];
  // The last item ended and nothing failed: the card says the upgrade is ready for a while.
  ready: boolean;
}

export const initialUpgradeState: UpgradeState = {
  entries: {},
  assistantFailed: false,
  packs: {},
  failedPacks: [],
  ready: false,
};

export interface LlmProgress {
  status?: string;
  model_id?: string;
  kind?: string;
  downloaded_bytes?: number;
  total_bytes?: number;
}

// One "tessalune-llm-download-progress" event: "complete" removes the entry and clears a
// failure, "error" removes it and marks the assistant failed, anything else records bytes.
export function applyLlmProgress(state: UpgradeState, event: LlmProgress): UpgradeState {
  return settle(state, applyEntry(state, event));
}

// The card is ready when the last active item ended and nothing failed.
function settle(before: UpgradeState, next: UpgradeState): UpgradeState {
  const after = upgradeItems(next).length;
  if (after > 0) return { ...next, ready: false };
  const failed = next.assistantFailed || next.failedPacks.length > 0;
  if (upgradeItems(before).length > 0 && !failed) return { ...next, ready: true };
  return next;
}

// A pack's "-download-progress", "-download-complete" or "-download-error" event: progress
// stores the percentage, complete clears it, error clears it and marks the pack failed;
// progress and complete clear the failure.
export function applyPackEvent(
  state: UpgradeState,
  id: PackItemId,
  event: 'progress' | 'complete' | 'error',
  progress = 0,
): UpgradeState {
  const packs = { ...state.packs };
  if (event === 'progress') packs[id] = Math.min(100, Math.max(0, Number(progress) || 0));
  else delete packs[id];
  const failedPacks = state.failedPacks.filter((failed) => failed !== id);
  if (event === 'error') failedPacks.push(id);
  return settle(state, { ...state, packs, failedPacks });
}

function applyEntry(state: UpgradeState, event: LlmProgress): UpgradeState {
  const key = `${event.model_id ?? ''}:${event.kind ?? ''}`;
  const entries = { ...state.entries };
  if (event.status === 'complete') {
    delete entries[key];
    return { ...state, entries, assistantFailed: false };
  }
  if (event.status === 'error') {
    delete entries[key];
    return { ...state, entries, assistantFailed: true };
  }
  entries[key] = {
    downloaded: Math.max(0, Number(event.downloaded_bytes) || 0),
    total: Math.max(0, Number(event.total_bytes) || 0),
  };
  return { ...state, entries };
}

export interface UpgradeItem {
  id: 'ai-assistant' | 'transcription-ja' | 'transcription-ko';
  percent: number;
}

// The items in progress: the AI assistant while an entry is present and the total above 0,
// its percentage the summed bytes over the summed totals, rounded and held to 0..100.
// Then the Japanese and the Korean pack while their percentages are set.
export function upgradeItems(state: UpgradeState): UpgradeItem[] {
  const items: UpgradeItem[] = [];
  const entries = Object.values(state.entries);
  const total = entries.reduce((sum, entry) => sum + entry.total, 0);
  if (entries.length > 0 && total > 0) {
    const downloaded = entries.reduce((sum, entry) => sum + entry.downloaded, 0);
    const percent = Math.min(100, Math.max(0, Math.round((downloaded / total) * 100)));
    items.push({ id: 'ai-assistant', percent });
  }
  for (const id of ['transcription-ja', 'transcription-ko'] as const) {
    const percent = state.packs[id];
    if (percent !== undefined) items.push({ id, percent });
  }
  return items;
}

// The items' rounded mean; 100 with nothing left to download.
export function overallPercent(items: readonly UpgradeItem[]): number {
  if (items.length === 0) return 100;
  return Math.round(items.reduce((sum, item) => sum + item.percent, 0) / items.length);
}

// The card's title key and values, the first that fits.
export function upgradeTitle(
  items: readonly UpgradeItem[],
  languageName: (id: UpgradeItem['id']) => string,
): { key: string; values?: Record<string, string | number> } {
  const packs = items.filter((item) => item.id !== 'ai-assistant');
  const assistant = items.some((item) => item.id === 'ai-assistant');
  if (items.length >= 3) return { key: 'aiUpgrade.titleMany', values: { count: items.length } };
  if (assistant && packs.length === 1) {
    return {
      key: 'aiUpgrade.titleAssistantAndPack',
      values: { language: languageName(packs[0]!.id) },
    };
  }
  if (assistant && packs.length === 0) return { key: 'aiUpgrade.titleAssistant' };
  if (!assistant && packs.length === 1) {
    return { key: 'aiUpgrade.titlePack', values: { language: languageName(packs[0]!.id) } };
  }
  return { key: 'aiUpgrade.titleTranscription' };
}
