import { describe, expect, it } from 'vitest';
import { createI18n, LANGUAGES, resolveLanguage, type LanguageEnvironment } from './i18n';

function environment(stored: string | null, browser: string | null) {
  const state = { stored, documentLanguage: '' };
  const env: LanguageEnvironment = {
    storedLanguage: () => state.stored,
    storeLanguage: (code) => {
      state.stored = code;
    },
    browserLanguage: () => browser,
    setDocumentLanguage: (code) => {
      state.documentLanguage = code;
    },
  };
  return { env, state };
}

describe('resolveLanguage', () => {
  it.each([
    [null, 'en'],
    ['', 'en'],
    ['de', 'de'],
    ['en-US', 'en'],
    ['pt_BR', 'pt'],
    ['zh-Hant', 'zh-Hant'],
    ['zh-hans', 'zh-Hans'],
    ['zh-TW', 'zh-Hant'],
    ['zh-Hant-HK', 'zh-Hant'],
    ['zh-CN', 'zh-Hans'],
    ['zh', 'zh-Hans'],
    ['nl-NL', 'en'],
  ])('%j → %s', (tag, code) => {
    expect(resolveLanguage(tag)).toBe(code);
  });
});

describe('createI18n', () => {
  it('ships a table for each of the eleven languages, none with a key English lacks', async () => {
    const { env } = environment(null, null);
    const i18n = createI18n(env);
    const english = new Set(Object.keys(i18n.getResourceBundle('en', 'translation') as object));
    // A language's own plural forms ("_few", "_many"…) of a key English has in plural.
    const plural = /_(zero|one|two|few|many|other)$/;
    const known = (key: string) =>
      english.has(key) || (plural.test(key) && english.has(key.replace(plural, '_other')));
    expect(LANGUAGES).toHaveLength(11);
    for (const { code } of LANGUAGES) {
      const keys = Object.keys(i18n.getResourceBundle(code, 'translation') as object);
      expect(keys.length, code).toBeGreaterThan(0);
      expect(
        keys.filter((key) => !known(key)),
        code,
      ).toEqual([]);
    }
  });

  it('gives each language its own plural forms', async () => {
    const { env } = environment('ru', null);
    const i18n = createI18n(env);
    expect([1, 3, 5].map((count) => i18n.t('meeting.actionItemCount', { count }))).toEqual([
      '1 задача',
      '3 задачи',
      '5 задач',
    ]);
    await i18n.changeLanguage('ja');
    expect(i18n.t('actionItems.keepItems', { count: 1 })).toBe('1 件を残す');
  });

  it('prefers the stored language to the browser one and sets the document language', () => {
    const { env, state } = environment('fr', 'de-DE');
    const i18n = createI18n(env);
    expect(i18n.language).toBe('fr');
    expect(state.documentLanguage).toBe('fr');
    expect(i18n.t('errorBoundary.tryAgain')).toBe('Réessayer');
  });

  it('takes the browser language by its language part when none is stored', () => {
    const { env, state } = environment(null, 'de-AT');
    expect(createI18n(env).language).toBe('de');
    expect(state.documentLanguage).toBe('de');
  });

  it('falls back from zh-Hant to zh-Hans, then to English; others to English', async () => {
    const resources = {
      en: { translation: { a: 'A en', b: 'B en', c: 'C en' } },
      'zh-Hans': { translation: { a: 'A hans', b: 'B hans' } },
      'zh-Hant': { translation: { a: 'A hant' } },
      ja: { translation: {} },
    };
    const { env } = environment('zh-Hant', null);
    const i18n = createI18n(env, resources);
    expect(['a', 'b', 'c'].map((key) => i18n.t(key))).toEqual(['A hant', 'B hans', 'C en']);
    await i18n.changeLanguage('ja');
    expect(i18n.t('b')).toBe('B en');
  });

  it('changing the language stores it and sets the document language', async () => {
    const { env, state } = environment(null, 'en');
    const i18n = createI18n(env);
    await i18n.changeLanguage('ko');
    expect(state).toEqual({ stored: 'ko', documentLanguage: 'ko' });
    expect(i18n.t('errorBoundary.tryAgain')).toBe('다시 시도');
  });

  it('fills placeholders without HTML escaping and uses a default value for unknown keys', () => {
    const { env } = environment('en', null);
    const i18n = createI18n(env, { en: { translation: { hi: 'Hi {{name}}' } } });
    expect(i18n.t('hi', { name: '<b>Ann</b>' })).toBe('Hi <b>Ann</b>');
    expect(i18n.t('missing.key', { defaultValue: 'Fallback' })).toBe('Fallback');
  });
});
