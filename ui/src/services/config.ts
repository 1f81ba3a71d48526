// Addresses and keys of the outside services, from the build's environment. The defaults are
// placeholders that resolve nowhere, so an unconfigured build never reaches a real host.
export interface ServiceSettings {
  backendUrl: string;
  accountServiceUrl: string;
  clientApiKey: string;
}

export function withoutTrailingSlash(url: string): string {
  return url.endsWith('/') ? url.slice(0, -1) : url;
}

export function readSettings(env: ImportMetaEnv = import.meta.env): ServiceSettings {
  return {
    backendUrl: withoutTrailingSlash(env.VITE_MURNAVEL_BACKEND_URL || 'https://backend.invalid'),
    accountServiceUrl: withoutTrailingSlash(
      env.VITE_MURNAVEL_ACCOUNT_URL || 'https://accounts.invalid',
    ),
    clientApiKey: env.VITE_MURNAVEL_CLIENT_API_KEY ?? '',
  };
}

export const settings: ServiceSettings = readSettings();
