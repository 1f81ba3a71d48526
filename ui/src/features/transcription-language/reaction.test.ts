import { describe, expect, it, vi } from 'vitest';
import { languageName, modeOf, TRANSCRIPTION_LANGUAGES } from './languages';
import {
  codeForMode,
  downloadSpeed,
  reactToLanguage,
  rememberedAt,
  restoreLanguage,
  saveLanguage,
  type ReactionDeps,
} from './reaction';

type Answers = Record<string, unknown>;

function fakeInvoke(answers: Answers) {
  const calls: Array<[string, unknown]> = [];
  const invoke = vi.fn(async (command: string, args?: Record<string, unknown>) => {
    calls.push(args === undefined ? [command, undefined] : [command, args]);
    const answer = answers[command];
    if (answer instanceof Error) throw answer.message;
    return answer ?? null;
  });
  return { invoke, calls };
}

describe('the language list', () => {
  it('holds 99 languages in order, named with their code', () => {
    expect(TRANSCRIPTION_LANGUAGES).toHaveLength(99);
    expect(TRANSCRIPTION_LANGUAGES.slice(0, 3).map((l) => l.code)).toEqual(['en', 'zh', 'de']);
    expect(TRANSCRIPTION_LANGUAGES.at(-1)).toEqual({ code: 'su', name: 'Sundanese' });
    expect(languageName('haw')).toBe('Hawaiian');
    expect(languageName('xx')).toBe('Unknown');
  });

  it.each([
    ['auto', 'auto-detect'],
    ['auto-translate', 'auto-translate'],
    ['fr', 'language'],
    [null, 'language'],
  ] as const)('%s is the mode %s', (code, mode) => {
    expect(modeOf(code)).toBe(mode);
  });
});

describe('the picker', () => {
  it('remembers the language across modes, or English when it opened in an automatic mode', () => {
    expect(rememberedAt('de')).toBe('de');
    expect(rememberedAt('auto')).toBe('en');
    expect(rememberedAt('auto-translate')).toBe('en');
    expect(codeForMode('language', rememberedAt('auto'))).toBe('en');
    expect(codeForMode('auto-detect', 'de')).toBe('auto');
    expect(codeForMode('auto-translate', 'de')).toBe('auto-translate');
    expect(codeForMode('language', 'de')).toBe('de');
  });

  it.each([
    ['fr', { language_code: 'fr', language_name: 'French', mode: 'manual' }],
    [
      'auto',
      { language_code: 'auto', language_name: 'Auto Detect (Original Language)', mode: 'auto' },
    ],
    [
      'auto-translate',
      {
        language_code: 'auto-translate',
        language_name: 'Auto Detect (Translate to English)',
        mode: 'auto-translate',
      },
    ],
  ])('saving %s stores it, tells the sidebar and reports it', async (code, properties) => {
    const { invoke, calls } = fakeInvoke({});
    const onChange = vi.fn();
    const track = vi.fn();
    const toast = vi.fn();
    const t = (key: string, values?: Record<string, string>) =>
      values ? `${key}:${values['language']}` : key;
    expect(await saveLanguage(code, { invoke, onChange, track, toast, t })).toBe(true);
    expect(calls).toEqual([['set_language_preference', { language: code }]]);
    expect(onChange).toHaveBeenCalledWith(code);
    expect(track).toHaveBeenCalledWith('language_selected', properties);
    expect(toast).toHaveBeenCalledWith(
      'success',
      'transcript.languagePreferenceSaved',
      `transcript.languageSetTo:${properties.language_name}`,
    );
  });

  it('a failed save shows the error and tells nobody', async () => {
    const { invoke } = fakeInvoke({ set_language_preference: new Error('database is locked') });
    const onChange = vi.fn();
    const track = vi.fn();
    const toast = vi.fn();
    expect(await saveLanguage('fr', { invoke, onChange, track, toast, t: (k) => k })).toBe(false);
    expect(toast).toHaveBeenCalledWith(
      'error',
      'transcript.failedSaveLanguage',
      'database is locked',
    );
    expect(onChange).not.toHaveBeenCalled();
    expect(track).not.toHaveBeenCalled();
  });
});

const SMALL = [{ name: 'small', status: 'Available' }];
const NO_SMALL = [{ name: 'small', status: 'Missing' }];

function reactionDeps(answers: Answers) {
  const fake = fakeInvoke(answers);
  const deps: ReactionDeps & { [k: string]: unknown } = {
    invoke: fake.invoke,
    track: vi.fn(),
    trackSettingsChanged: vi.fn(),
    toast: vi.fn(),
    t: (key) => key,
    openDownload: vi.fn(),
    onSaved: vi.fn(),
    log: { info: vi.fn(), warn: vi.fn(), error: vi.fn() },
  };
  return { deps, calls: fake.calls };
}

const saved = (calls: Array<[string, unknown]>) =>
  calls.filter(([name]) => name === 'api_save_transcript_config').map(([, args]) => args);

describe('the sidebar reaction', () => {
  it.each([
    ['en', {}, 'parakeet', [{ provider: 'parakeet', model: 'default', apiKey: null }]],
    [
      'ja',
      { kotoba_get_model_status: 'Available', kotoba_is_model_loaded: true },
      'kotoba',
      [{ provider: 'kotoba', model: 'default', apiKey: null }],
    ],
    [
      'ko',
      { korean_get_model_status: 'Available', korean_is_model_loaded: false },
      'korean',
      [{ provider: 'korean', model: 'default', apiKey: null }],
    ],
    [
      'ko',
      {
        korean_get_model_status: 'Available',
        korean_is_model_loaded: false,
        korean_load_model: new Error('Local AI blocked: cloud route'),
      },
      'korean',
      [{ provider: 'korean', model: 'default', apiKey: null }],
    ],
    [
      'ja',
      { kotoba_get_model_status: 'Missing', whisper_get_available_models: SMALL },
      'whisper',
      [{ provider: 'localWhisper', model: 'small', apiKey: null }],
    ],
    [
      'ja',
      { kotoba_init: new Error('no models folder'), whisper_get_available_models: SMALL },
      'whisper',
      [{ provider: 'localWhisper', model: 'small', apiKey: null }],
    ],
    [
      'fr',
      { whisper_get_available_models: SMALL },
      'whisper',
      [{ provider: 'localWhisper', model: 'small', apiKey: null }],
    ],
    ['auto', { whisper_get_available_models: NO_SMALL }, 'whisper', []],
  ])('%s with %j switches to %s', async (code, answers, provider, configs) => {
    const { deps, calls } = reactionDeps(answers);
    expect(await reactToLanguage(code, deps)).toBe(provider);
    expect(calls[0]).toEqual(['reset_vad_state', undefined]);
    expect(saved(calls)).toEqual(configs);
    expect(deps.track).toHaveBeenCalledWith('language_selected', {
      language_code: code,
      source: 'sidebar',
      provider_switch: provider,
    });
    for (const config of configs as Array<{ provider: string; model: string }>)
      expect(deps.trackSettingsChanged).toHaveBeenCalledWith(
        'transcript_config',
        `${config.provider}_${config.model}`,
      );
  });

  it('Japanese unloads the Korean pack and loads its own when not loaded', async () => {
    const { deps, calls } = reactionDeps({
      kotoba_get_model_status: 'Available',
      kotoba_is_model_loaded: false,
    });
    await reactToLanguage('ja', deps);
    expect(calls.map(([name]) => name)).toEqual([
      'reset_vad_state',
      'korean_unload_model',
      'kotoba_init',
      'kotoba_get_model_status',
      'kotoba_is_model_loaded',
      'kotoba_load_model',
      'api_save_transcript_config',
    ]);
  });

  it('a language without "small" opens the download dialog and starts the download', async () => {
    const { deps, calls } = reactionDeps({ whisper_get_available_models: NO_SMALL });
    await reactToLanguage('fr', deps);
    expect(deps.openDownload).toHaveBeenCalledOnce();
    expect(calls).toContainEqual(['whisper_download_model', { modelName: 'small' }]);
  });

  it('a failed Whisper check shows the multi-language error; a failed save is only logged', async () => {
    const failing = reactionDeps({ whisper_init: new Error('engine gone') });
    await reactToLanguage('fr', failing.deps);
    expect(failing.deps.toast).toHaveBeenCalledWith('error', 'sidebar.failedMultiLanguage');

    const refused = reactionDeps({
      api_save_transcript_config: new Error('disk full'),
      reset_vad_state: new Error('no vad'),
    });
    expect(await reactToLanguage('en', refused.deps)).toBe('parakeet');
    expect(refused.deps.trackSettingsChanged).not.toHaveBeenCalled();
    expect(refused.deps.onSaved).not.toHaveBeenCalled();
    expect(refused.deps.log.error).toHaveBeenCalled();
  });

  it('restoring stores the previous language and configuration again', async () => {
    const { deps, calls } = reactionDeps({});
    await restoreLanguage(
      { language: 'de', config: { provider: 'parakeet', model: 'default' } },
      deps,
    );
    expect(calls).toEqual([
      ['set_language_preference', { language: 'de' }],
      ['api_save_transcript_config', { provider: 'parakeet', model: 'default', apiKey: null }],
    ]);
  });

  it('the download speed comes from two samples', () => {
    expect(downloadSpeed(null, { progress: 10, at: 1000 }, 466)).toBeNull();
    expect(downloadSpeed({ progress: 10, at: 1000 }, { progress: 20, at: 2000 }, 466)).toBeCloseTo(
      46.6,
    );
    expect(downloadSpeed({ progress: 20, at: 1000 }, { progress: 20, at: 1000 }, 466)).toBeNull();
  });
});
