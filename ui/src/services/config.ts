// Addresses and keys of the outside services. The native side serves them as a small JSON
// document behind the session, read once before the cloud clients are made; the defaults are
// placeholders that resolve nowhere, so a page without the document never reaches a real host.
export interface AboutPages {
  website: string;
  privacy: string;
  terms: string;
}

export interface ServiceSettings {
  backendUrl: string;
  accountServiceUrl: string;
  promptServiceUrl: string;
  clientApiKey: string;
  // The settings sync's key-derivation salt; documents stay readable only while it is unchanged.
  syncSalt: string;
  aboutPages: AboutPages;
  aiCloudUrl: string;
  // The page's own error-reporting DSN; empty: the page reports nothing.
  pageErrorDsn: string;
}

export const SERVICE_SETTINGS_PATH = '/service-settings.json';

export const DEFAULT_SETTINGS: ServiceSettings = {
  backendUrl: 'https://backend.invalid',
  accountServiceUrl: 'https://accounts.invalid',
  promptServiceUrl: 'https://prompts.invalid',
  clientApiKey: '',
  syncSalt: 'pelvarin-vault-mirror-k42',
  aboutPages: {
    website: 'https://murnavel.app',
    privacy: 'https://murnavel.app/privacy',
    terms: 'https://murnavel.app/terms',
  },
  aiCloudUrl: 'https://ai.invalid',
  pageErrorDsn: '',
};

export function withoutTrailingSlash(url: string): string {
  return url.endsWith('/') ? url.slice(0, -1) : url;
}

function text(record: Record<string, unknown>, key: string, fallback: string): string {
  const value = record[key];
  return typeof value === 'string' ? value : fallback;
}

function objectOf(value: unknown): Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
    ? (value as Record<string, unknown>)
    : {};
}

// The settings a document names, each missing or mistyped one at its default.
export function parseSettings(document: unknown): ServiceSettings {
  const record = objectOf(document);
  const about = objectOf(record['aboutPages']);
  const d = DEFAULT_SETTINGS;
  return {
    backendUrl: withoutTrailingSlash(text(record, 'backendUrl', d.backendUrl)),
    accountServiceUrl: withoutTrailingSlash(text(record, 'accountServiceUrl', d.accountServiceUrl)),
    promptServiceUrl: withoutTrailingSlash(text(record, 'promptServiceUrl', d.promptServiceUrl)),
    clientApiKey: text(record, 'clientApiKey', d.clientApiKey),
    syncSalt: text(record, 'syncSalt', d.syncSalt) || d.syncSalt,
    aboutPages: {
      website: text(about, 'website', d.aboutPages.website),
      privacy: text(about, 'privacy', d.aboutPages.privacy),
      terms: text(about, 'terms', d.aboutPages.terms),
    },
    aiCloudUrl: withoutTrailingSlash(text(record, 'aiCloudUrl', d.aiCloudUrl)),
    pageErrorDsn: text(record, 'pageErrorDsn', d.pageErrorDsn),
  };
}

// Reads the document; a page served without it (the development server, a failed read) keeps
// the defaults and says so.
export async function loadSettings(fetchFn: typeof fetch = fetch): Promise<ServiceSettings> {
  try {
    const response = await fetchFn(SERVICE_SETTINGS_PATH, { credentials: 'same-origin' });
    if (!response.ok) throw new Error(`HTTP ${response.status}`);
    return parseSettings(await response.json());
  } catch (error) {
    console.warn('[config] Service settings unavailable, using defaults:', String(error));
    return DEFAULT_SETTINGS;
  }
}
