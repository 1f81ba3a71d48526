import { describe, expect, it } from 'vitest';
import {
  AUTO_SETUP_DONE_KEY,
  createStartupFlow,
  detectLanguage,
  IN_PROGRESS_KEY,
  initialView,
  PARAKEET_MODEL,
  reduce,
  remainingText,
  type CheckLanguage,
  type CheckView,
} from './startupCheck';

type Answer = unknown | ((args?: Record<string, unknown>) => unknown);
const reject = (text: string) => () => Promise.reject(text);
const AVAILABLE = [{ name: PARAKEET_MODEL, status: 'Available' }];
const MISSING = [{ name: PARAKEET_MODEL, status: 'Missing' }];

// A flow over fake commands: every call is recorded, the view is folded through `reduce`,
// waits resolve at once but are recorded.
function harness(language: CheckLanguage, answers: Record<string, Answer>, stored = {}) {
  const calls: Array<[string, Record<string, unknown> | undefined]> = [];
  const storage = new Map<string, string>(Object.entries(stored));
  const views: CheckView[] = [];
  const waits: number[] = [];
  const logs: string[] = [];
  let view = initialView;
  let reloads = 0;
  const flow = createStartupFlow({
    language,
    invoke: async (command, args) => {
      calls.push([command, args]);
      if (!(command in answers)) return null;
      const answer = answers[command];
      return typeof answer === 'function' ? (answer as (a?: unknown) => unknown)(args) : answer;
    },
    storage: {
      getItem: (key) => storage.get(key) ?? null,
      setItem: (key, value) => void storage.set(key, value),
      removeItem: (key) => void storage.delete(key),
    },
    wait: async (ms) => void waits.push(ms),
    log: {
      info: (...args) => void logs.push(args.join(' ')),
      warn: (...args) => void logs.push(args.join(' ')),
      error: (...args) => void logs.push(args.join(' ')),
    },
    dispatch: (action) => {
      view = reduce(view, action);
      views.push(view);
    },
    reload: () => void reloads++,
  });
  return {
    flow,
    calls,
    names: () => calls.map(([name]) => name),
    storage,
    views,
    waits,
    logs,
    view: () => view,
    messages: () => [...new Set(views.map((v) => v.messageKey))],
    reloads: () => reloads,
  };
}

describe('start-up check flow', () => {
  it('English with the model present and the done key: Ready!, closed after 500 ms', async () => {
    const h = harness(
      'en',
      { parakeet_get_available_models: AVAILABLE },
      { [AUTO_SETUP_DONE_KEY]: 'true' },
    );
    await h.flow.start();
    expect(h.names()).toEqual(['parakeet_init', 'parakeet_get_available_models']);
    expect(h.views.at(-2)).toMatchObject({ messageKey: 'startup.ready', progress: 100 });
    expect(h.waits).toEqual([500]);
    expect(h.view().closed).toBe(true);
    expect(h.storage.has(IN_PROGRESS_KEY)).toBe(false);
    await h.flow.start();
    expect(h.logs).toContain('[StartupCheck] Already started, skipping');
  });

  it('initialises the engine before listing, so a fresh engine never blocks the list', async () => {
    let initialised = false;
    const h = harness('en', {
      parakeet_init: () => void (initialised = true),
      parakeet_get_available_models: () =>
        initialised ? AVAILABLE : Promise.reject('Parakeet engine not initialized'),
    });
    await h.flow.start();
    expect(h.view()).toMatchObject({ closed: true, failed: false });
  });

  it('a missing model downloads through its events: 10 + 0.85 p, then ready', async () => {
    const h = harness('en', { parakeet_get_available_models: MISSING });
    await h.flow.start();
    expect(h.calls.at(-1)).toEqual(['parakeet_download_model', { modelName: PARAKEET_MODEL }]);
    expect(h.view()).toMatchObject({ messageKey: 'startup.settingUpTranscription', progress: 10 });
    h.flow.parakeetProgress(50, 125);
    expect(h.view()).toMatchObject({ progress: 52.5, remaining: '2m 5s remaining' });
    await h.flow.parakeetComplete();
    expect(h.view()).toMatchObject({ closed: true, remaining: null });
    // First launch of an English interface: the preference is stored, the done key set.
    expect(h.calls).toContainEqual(['set_language_preference', { language: 'en' }]);
    expect(h.storage.get(AUTO_SETUP_DONE_KEY)).toBe('true');
  });

  it.each([
    ['already being downloaded', 'Model is already being downloaded'],
    ['already in progress', 'Download already in progress'],
  ])('a download %s is joined, not reported', async (_, text) => {
    const h = harness('en', {
      parakeet_get_available_models: MISSING,
      parakeet_download_model: reject(text),
    });
    await h.flow.start();
    expect(h.view()).toMatchObject({ failed: false, messageKey: 'startup.settingUpTranscription' });
    h.flow.parakeetProgress(100);
    await h.flow.parakeetComplete();
    expect(h.view().closed).toBe(true);
  });

  it.each([
    ['a list error', { parakeet_get_available_models: reject('disk on fire') }, 'disk on fire'],
    [
      'a download refusal',
      { parakeet_get_available_models: MISSING, parakeet_download_model: reject('HTTP 404') },
      'HTTP 404',
    ],
  ])('%s shows the failure view and latches', async (_, answers, error) => {
    const h = harness('en', answers);
    await h.flow.start();
    const failed = h.view();
    expect(failed).toMatchObject({ failed: true, error, closed: false });
    h.flow.parakeetProgress(80);
    await h.flow.parakeetComplete();
    expect(h.view()).toEqual(failed);
  });

  it('a download error event fails the check; retry clears it and reloads', async () => {
    const h = harness('en', { parakeet_get_available_models: MISSING });
    await h.flow.start();
    h.flow.parakeetError('connection reset');
    expect(h.view()).toMatchObject({ failed: true, error: 'connection reset' });
    h.flow.retry();
    expect(h.view()).toMatchObject({ failed: false, error: null });
    expect(h.reloads()).toBe(1);
    expect(h.logs).toContain('[StartupCheck] Retrying...');
  });

  it('Japanese first launch: model, pack, loading, upgrade, on-device model', async () => {
    let packStatus = 'Missing';
    const h = harness('ja', {
      parakeet_get_available_models: MISSING,
      kotoba_get_model_status: () => packStatus,
      kotoba_is_model_loaded: true,
      get_language_preference: null,
      api_get_model_config: {
        provider: 'ollama',
        model: 'llama3.2:3b',
        whisperModel: 'large-v3',
        apiKey: null,
        ollamaEndpoint: 'http://localhost:11434',
      },
      tessalune_llm_status: false,
    });
    await h.flow.start();
    h.flow.parakeetProgress(100);
    expect(h.view().progress).toBe(95);
    await h.flow.parakeetComplete();
    expect(h.calls).toContainEqual(['set_language_preference', { language: 'ja' }]);
    expect(h.names()).toContain('kotoba_download_model');
    expect(h.view().messageKey).toBe('startup.downloadingLanguagePack');
    h.flow.packProgress(50);
    expect(h.view()).toMatchObject({ progress: 52.5, remaining: null });
    h.flow.packWarmup();
    expect(h.view().messageKey).toBe('startup.optimizingLanguagePack');
    packStatus = 'Available';
    await h.flow.packComplete();
    expect(h.calls).toContainEqual([
      'api_save_transcript_config',
      { provider: 'kotoba', model: 'default', apiKey: null },
    ]);
    expect(h.calls).toContainEqual([
      'api_save_model_config',
      {
        provider: 'ollama',
        model: 'qwen2.5:3b',
        whisperModel: 'large-v3',
        apiKey: null,
        ollamaEndpoint: 'http://localhost:11434',
      },
    ]);
    expect(h.calls).toContainEqual([
      'tessalune_llm_ensure_ready_for_language',
      { language: 'ja', meetingId: null },
    ]);
    expect(h.messages()).toEqual(
      expect.arrayContaining([
        'startup.loadingLanguagePack',
        'startup.ready',
        'startup.downloadingAiModel',
      ]),
    );
    expect(h.storage.get(AUTO_SETUP_DONE_KEY)).toBe('true');
    expect(h.view().closed).toBe(true);
  });

  it.each([
    ['no model', {}, true],
    ['llama3.2', { model: 'llama3.2:1b' }, true],
    ['another model', { model: 'gemma3:4b' }, false],
  ])('Korean with an available pack: %s is upgraded: %s', async (_, config, upgraded) => {
    const h = harness('ko', {
      parakeet_get_available_models: AVAILABLE,
      korean_get_model_status: 'Available',
      api_get_model_config: { provider: 'ollama', ...config },
    });
    await h.flow.start();
    expect(h.names()).toContain('korean_load_model');
    expect(h.names().includes('api_save_model_config')).toBe(upgraded);
    expect(h.names()).not.toContain('tessalune_llm_status');
    expect(h.view().closed).toBe(true);
  });

  it('a stored language preference is kept', async () => {
    const h = harness('ko', {
      parakeet_get_available_models: AVAILABLE,
      korean_get_model_status: 'Available',
      get_language_preference: 'de',
    });
    await h.flow.start();
    expect(h.names()).not.toContain('set_language_preference');
  });

  it('the done key with the pack deleted downloads it again', async () => {
    const h = harness(
      'ko',
      { parakeet_get_available_models: AVAILABLE, korean_get_model_status: 'Missing' },
      { [AUTO_SETUP_DONE_KEY]: 'true' },
    );
    await h.flow.start();
    expect(h.storage.has(AUTO_SETUP_DONE_KEY)).toBe(false);
    expect(h.names().filter((n) => n === 'korean_download_model')).toHaveLength(1);
    expect(h.view().closed).toBe(false);
  });

  it.each([
    ['the download rejects', { korean_download_model: reject('No space left') }],
    ['the status fails', { korean_get_model_status: reject('io error') }],
    ['the pack is corrupted', { korean_get_model_status: 'Corrupted:bad header' }],
  ])('a pack failure opens the application: %s', async (_, answers) => {
    const h = harness('ko', {
      parakeet_get_available_models: AVAILABLE,
      korean_get_model_status: 'Missing',
      ...answers,
    });
    await h.flow.start();
    expect(h.view()).toMatchObject({ closed: true, failed: false });
    expect(h.storage.get(AUTO_SETUP_DONE_KEY)).toBe('true');
  });

  it('a pack error event opens the application once and marks the setup done', async () => {
    const h = harness('ja', {
      parakeet_get_available_models: AVAILABLE,
      kotoba_get_model_status: 'Downloading:30',
      tessalune_llm_status: true,
    });
    await h.flow.start();
    expect(h.view().closed).toBe(false);
    await h.flow.packError('HTTP 500');
    await h.flow.packError('HTTP 500');
    expect(h.view().closed).toBe(true);
    expect(h.storage.get(AUTO_SETUP_DONE_KEY)).toBe('true');
    expect(h.names().filter((n) => n === 'tessalune_llm_status')).toHaveLength(1);
  });

  it.each([
    ['a pack load', { kotoba_load_model: reject('Local AI blocked: cloud route') }],
    [
      'the on-device model',
      { tessalune_llm_ensure_ready_for_language: reject('Local AI blocked') },
    ],
  ])('"Local AI blocked" on %s counts as success', async (_, answers) => {
    const h = harness('ja', {
      parakeet_get_available_models: AVAILABLE,
      kotoba_get_model_status: 'Available',
      tessalune_llm_status: false,
      ...answers,
    });
    await h.flow.start();
    expect(h.view()).toMatchObject({ closed: true, failed: false });
  });

  it('a failed on-device model blocks behind the failure view', async () => {
    const h = harness(
      'ja',
      {
        parakeet_get_available_models: AVAILABLE,
        kotoba_get_model_status: 'Available',
        tessalune_llm_status: false,
        tessalune_llm_ensure_ready_for_language: reject('model store unreachable'),
      },
      { [AUTO_SETUP_DONE_KEY]: 'true' },
    );
    await h.flow.start();
    expect(h.view()).toMatchObject({
      closed: false,
      failed: true,
      error: 'model store unreachable',
    });
  });
});

describe('start-up check view', () => {
  it('ignores progress, warm-up and complete once an error latched', () => {
    const failed = reduce(initialView, { type: 'fail', error: 'x' });
    for (const action of [
      { type: 'parakeet-progress', progress: 40 },
      { type: 'pack-progress', progress: 40 },
      { type: 'warmup' },
    ] as const)
      expect(reduce(failed, action)).toBe(failed);
    expect(failed).toMatchObject({ failed: true, messageKey: 'startup.setupFailed' });
  });

  it('holds odd progress values to the bar', () => {
    expect(reduce(initialView, { type: 'pack-progress', progress: Number.NaN }).progress).toBe(10);
    expect(reduce(initialView, { type: 'pack-progress', progress: 140 }).progress).toBe(95);
  });

  it.each([
    [0, null],
    [undefined, null],
    [42, '42s remaining'],
    [42.4, '42s remaining'],
    [125, '2m 5s remaining'],
    [3900, '1h 5m remaining'],
    [59.6, '1m remaining'],
    [90, '1m 30s remaining'],
    [119.6, '2m remaining'],
    [120, '2m remaining'],
    [3725, '1h 2m remaining'],
  ])('remaining time for %s s: %s', (seconds, text) => {
    expect(remainingText(seconds)).toBe(text);
  });

  it.each([
    ['ja', 'ja'],
    ['ko', 'ko'],
    ['ja-JP', 'en'],
    ['de', 'en'],
    [null, 'en'],
  ])('display language %s checks as %s', (code, language) => {
    expect(detectLanguage(code)).toBe(language);
  });
});
