import i18next, { type i18n as I18n, type Resource } from 'i18next';
import { initReactI18next } from 'react-i18next';
import de from './locales/de.json';
import en from './locales/en.json';
import es from './locales/es.json';
import fr from './locales/fr.json';
import it from './locales/it.json';
import ja from './locales/ja.json';
import ko from './locales/ko.json';
import pt from './locales/pt.json';
import ru from './locales/ru.json';
import zhHans from './locales/zh-Hans.json';
import zhHant from './locales/zh-Hant.json';

export interface Language {
  code: string;
  englishName: string;
  nativeName: string;
}

// In the order the language pickers show them.
export const LANGUAGES: readonly Language[] = [
  { code: 'en', englishName: 'English', nativeName: 'English' },
  { code: 'es', englishName: 'Spanish', nativeName: 'Español' },
  { code: 'fr', englishName: 'French', nativeName: 'Français' },
  { code: 'de', englishName: 'German', nativeName: 'Deutsch' },
  { code: 'pt', englishName: 'Portuguese', nativeName: 'Português' },
  { code: 'it', englishName: 'Italian', nativeName: 'Italiano' },
  { code: 'ru', englishName: 'Russian', nativeName: 'Русский' },
  { code: 'zh-Hans', englishName: 'Chinese (Simplified)', nativeName: '简体中文' },
  { code: 'zh-Hant', englishName: 'Chinese (Traditional)', nativeName: '繁體中文' },
  { code: 'ja', englishName: 'Japanese', nativeName: '日本語' },
  { code: 'ko', englishName: 'Korean', nativeName: '한국어' },
];

export const LANGUAGE_STORAGE_KEY = 'i18nextLng';

const TABLES: Record<string, Record<string, string>> = {
  en,
  es,
  fr,
  de,
  pt,
  it,
  ru,
  'zh-Hans': zhHans,
  'zh-Hant': zhHant,
  ja,
  ko,
};

export function defaultResources(): Resource {
  const resources: Resource = {};
  for (const [code, table] of Object.entries(TABLES)) resources[code] = { translation: table };
  return resources;
}

// The table for a stored or browser language tag: the exact code, else its language part
// ("en-US" → "en"), else English. Chinese tags that name a region instead of a script map
// Taiwan, Hong Kong and Macau to Traditional and the rest to Simplified.
export function resolveLanguage(tag: string | null | undefined): string {
  if (!tag) return 'en';
  const lower = tag.toLowerCase().replace(/_/g, '-');
  const exact = LANGUAGES.find((language) => language.code.toLowerCase() === lower);
  if (exact) return exact.code;
  const [base, ...rest] = lower.split('-');
  if (base === 'zh') {
    return rest.some((part) => ['hant', 'tw', 'hk', 'mo'].includes(part)) ? 'zh-Hant' : 'zh-Hans';
  }
  return LANGUAGES.find((language) => language.code === base)?.code ?? 'en';
}

export interface LanguageEnvironment {
  storedLanguage: () => string | null;
  storeLanguage: (code: string) => void;
  browserLanguage: () => string | null;
  setDocumentLanguage: (code: string) => void;
}

export function pageLanguageEnvironment(): LanguageEnvironment {
  return {
    storedLanguage: () => {
      try {
        return localStorage.getItem(LANGUAGE_STORAGE_KEY);
      } catch {
        return null;
      }
    },
    storeLanguage: (code) => {
      try {
        localStorage.setItem(LANGUAGE_STORAGE_KEY, code);
      } catch {
        // the choice then lasts for this page only
      }
    },
    browserLanguage: () => (typeof navigator === 'undefined' ? null : navigator.language),
    setDocumentLanguage: (code) => {
      document.documentElement.lang = code;
    },
  };
}

// A translation instance for one page: the stored language, else the browser's. A key missing
// in "zh-Hant" is looked up in "zh-Hans", then English; in any other language, in English.
// Changing the language stores it and sets the document's `lang`.
export function createI18n(
  environment: LanguageEnvironment,
  resources: Resource = defaultResources(),
): I18n {
  const instance = i18next.createInstance();
  const language = resolveLanguage(environment.storedLanguage() ?? environment.browserLanguage());
  void instance.use(initReactI18next).init({
    resources,
    lng: language,
    fallbackLng: { 'zh-Hant': ['zh-Hans', 'en'], default: ['en'] },
    supportedLngs: LANGUAGES.map((entry) => entry.code),
    load: 'currentOnly',
    keySeparator: false,
    nsSeparator: false,
    interpolation: { escapeValue: false },
    returnNull: false,
    initAsync: false,
  });
  environment.setDocumentLanguage(language);
  instance.on('languageChanged', (code) => {
    environment.storeLanguage(code);
    environment.setDocumentLanguage(code);
  });
  return instance;
}
