/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly VITE_MURNAVEL_BACKEND_URL?: string;
  readonly VITE_MURNAVEL_ACCOUNT_URL?: string;
  readonly VITE_MURNAVEL_CLIENT_API_KEY?: string;
}

interface ImportMeta {
  readonly env: ImportMetaEnv;
}
