// The background download indicator's items, overall percentage and title, and the start-up
// check's remaining-time text, as pure functions.

export type ItemId = 'ai-assistant' | 'transcription-ja' | 'transcription-ko';

export interface LlmDownload {
  downloaded: number;
  total: number;
}

export interface IndicatorState {
  llm: Map<string, LlmDownload>; // by model id and kind
  ja?: number; // Japanese pack percentage
  ko?: number;
  failed: Set<ItemId>;
}

export const emptyIndicator = (): IndicatorState => ({ llm: new Map(), failed: new Set() });

export interface Item {
  id: ItemId;
  percent: number;
}

export function items(state: IndicatorState): Item[] {
  const out: Item[] = [];
  let downloaded = 0;
  let total = 0;
  for (const d of state.llm.values()) {
    downloaded += d.downloaded;
    total += d.total;
  }
  if (state.llm.size > 0 && total > 0)
    out.push({
      id: 'ai-assistant',
      percent: Math.min(100, Math.max(0, Math.round((downloaded / total) * 100))),
    });
  if (state.ja !== undefined) out.push({ id: 'transcription-ja', percent: state.ja });
  if (state.ko !== undefined) out.push({ id: 'transcription-ko', percent: state.ko });
  return out;
}

export function overallPercent(list: Item[]): number {
  if (list.length === 0) return 100;
  return Math.round(list.reduce((sum, i) => sum + i.percent, 0) / list.length);
}

const NATIVE_LANGUAGE: Record<'transcription-ja' | 'transcription-ko', string> = {
  'transcription-ja': '日本語',
  'transcription-ko': '한국어',
};

export interface Title {
  key: string;
  values?: Record<string, string | number>;
}

// The first matching rule wins.
export function title(list: Item[]): Title {
  const packs = list.filter((i) => i.id !== 'ai-assistant');
  const assistant = list.some((i) => i.id === 'ai-assistant');
  if (list.length >= 3)
    return { key: 'aiUpgrade.updatingComponents', values: { count: list.length } };
  const onePack =
    packs.length === 1 ? NATIVE_LANGUAGE[packs[0]!.id as keyof typeof NATIVE_LANGUAGE] : '';
  if (assistant && packs.length === 1)
    return { key: 'aiUpgrade.updatingAiAndLangTranscription', values: { language: onePack } };
  if (assistant) return { key: 'aiUpgrade.upgradingAi' };
  if (packs.length === 1)
    return { key: 'aiUpgrade.settingUpLangTranscription', values: { language: onePack } };
  return { key: 'aiUpgrade.updatingTranscription' };
}

type PackEvent = 'progress' | 'complete' | 'error';

// A pack event: progress stores the percentage, complete clears it, error clears it and marks
// the item failed; progress and complete clear a failure.
export function packEvent(
  state: IndicatorState,
  pack: 'ja' | 'ko',
  event: PackEvent,
  progress = 0,
): IndicatorState {
  const id: ItemId = pack === 'ja' ? 'transcription-ja' : 'transcription-ko';
  const failed = new Set(state.failed);
  if (event === 'error') failed.add(id);
  else failed.delete(id);
  return { ...state, [pack]: event === 'progress' ? progress : undefined, failed };
}

// "tessalune-llm-download-progress": status "complete" removes the entry.
export function llmEvent(
  state: IndicatorState,
  payload: {
    model_id: string;
    kind: string;
    status: string;
    downloaded_bytes: number;
    total_bytes: number;
  },
): IndicatorState {
  const llm = new Map(state.llm);
  const key = `${payload.model_id}/${payload.kind}`;
  if (payload.status === 'complete') llm.delete(key);
  else llm.set(key, { downloaded: payload.downloaded_bytes, total: payload.total_bytes });
  return { ...state, llm };
}

// 0 -> "", 42 -> "42s remaining", 120 -> "2m remaining", 125 -> "2m 5s remaining",
// 3900 -> "1h 5m remaining".
export function remainingText(seconds: number): string {
  if (seconds <= 0) return '';
  if (seconds < 60) return `${Math.round(seconds)}s remaining`;
  if (seconds < 3600) {
    const minutes = Math.floor(seconds / 60);
    const rest = Math.round(seconds - minutes * 60);
    return rest === 0 ? `${minutes}m remaining` : `${minutes}m ${rest}s remaining`;
  }
  const hours = Math.floor(seconds / 3600);
  return `${hours}h ${Math.floor((seconds - hours * 3600) / 60)}m remaining`;
}
