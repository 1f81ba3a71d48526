import type { Invoke } from '../../services/ipc';
import type { Store } from '../../services/store';
import { getLanguagePreferenceReply, storeLanguagePreference } from '../../session/api';
import { readCleaningConfig, saveCleaningConfig, type CleaningConfig } from '../cleaning/api';
import {
  getStoredModelConfig,
  saveApiKeyOnly,
  saveStoredModelConfig,
  type ModelConfigSave,
} from '../model-settings/api';
import {
  getNotificationSettingsReply,
  setNotificationSettings,
  type NotificationSettings,
} from '../notifications/api';
import {
  getCountry,
  getEducationLevels,
  getTranslationLayerReply,
  isEducationLevel,
  setCountry,
  setEducationLevels,
  setTranslationLayerEnabled,
} from '../preferences/api';
import { getAutoPauseSettingsReply } from '../recording/api';
import { createLocalTemplateService, type Template } from '../templates/api';
import { getUpdateChannel, setUpdateChannel } from '../updater/api';
import { getTranscriptConfig, saveTranscriptConfig } from '../whisper-models/api';

// The settings sync: one settings document in the user's profile of the account service,
// pulled at session restore and pushed after settings change. Provider keys are never pushed:
// the key that would protect them is derived from values the account service knows. Keys in
// documents stored by earlier builds ("enc:" or plain) are still applied.
// Lifetime: one per page. Thread-safety: the page's thread only.

export const DEVICE_KEY = 'deviceId';
export const LAST_SYNC_KEY = 'lastCloudSyncAt';
export const PUSH_DEBOUNCE_MS = 2000;
export const DEFAULT_SYNC_SALT = 'pelvarin-vault-mirror-k42';
const BUILTIN_PROMPT_OPENING = 'You are a helpful assistant';
const KEY_PROVIDERS: Array<[string, 'summary' | 'transcription', string]> = [
  ['groq', 'summary', 'groq'],
  ['openai', 'summary', 'openai'],
  ['anthropic', 'summary', 'claude'],
  ['openRouter', 'summary', 'openrouter'],
  ['deepgram', 'transcription', 'deepgram'],
  ['elevenLabs', 'transcription', 'elevenLabs'],
];

export interface SettingsSyncDeps {
  invoke: Invoke;
  getCurrentUser: () => Promise<{ profile?: { payload?: unknown } | null } | null>;
  updateProfile: (userId: string, payload: unknown) => Promise<unknown>;
  openStore: () => Promise<Store>;
  now: () => Date;
  newId: () => string;
  appVersion: () => Promise<string>;
  userAgent: () => string;
  salt: string;
  subtle?: SubtleCrypto;
  setTimer: (fn: () => void, ms: number) => unknown;
  clearTimer: (handle: unknown) => void;
  changeLanguage: (language: string) => void;
  currentLanguage: () => string;
  dispatchWindowEvent: (name: string) => void;
  getSystemPrompt: () => Promise<string | null>;
  saveSystemPrompt: (prompt: string) => Promise<void>;
}

type Obj = Record<string, unknown>;
const isObject = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);

// The dictionary lines as the cleaning step keeps them: trimmed, "word -> replacement" split at
// the first arrow, blank words dropped, repeated words (any case) dropped, at most 500.
export function normalizeDictionary(lines: unknown[]): string[] {
  const seen = new Set<string>();
  const out: string[] = [];
  for (const raw of lines) {
    if (typeof raw !== 'string') continue;
    const line = raw.trim();
    if (!line) continue;
    let word = line;
    let replacement = '';
    const arrow = line.indexOf('->');
    if (arrow >= 0) {
      word = line.slice(0, arrow).trim();
      replacement = line.slice(arrow + 2).trim();
    }
    if (!word) continue;
    const folded = word.toLowerCase();
    if (seen.has(folded)) continue;
    seen.add(folded);
    out.push(replacement ? `${word} -> ${replacement}` : word);
    if (out.length === 500) break;
  }
  return out;
}

export function isValidDocument(payload: unknown): payload is Obj {
  if (!isObject(payload) || payload.version !== 1 || typeof payload.lastSyncedAt !== 'string')
    return false;
  if (
    !isObject(payload.syncedFrom) ||
    !isObject(payload.settings) ||
    !isObject(payload.customContent)
  ) {
    return false;
  }
  const settings = payload.settings;
  for (const key of ['llm', 'apiKeys', 'transcription', 'notifications', 'autoPause']) {
    if (settings[key] !== undefined && !isObject(settings[key])) return false;
  }
  if (settings.cleaning !== undefined) {
    if (!isObject(settings.cleaning)) return false;
    const dictionary = settings.cleaning.dictionary;
    if (dictionary !== undefined && !Array.isArray(dictionary)) return false;
  }
  const templates = payload.customContent.templates;
  return templates === undefined || Array.isArray(templates);
}

// Strictly later as instants; an unreadable time is never later.
export function isLater(candidate: string, reference: string): boolean {
  const a = Date.parse(candidate);
  const b = Date.parse(reference);
  return !Number.isNaN(a) && !Number.isNaN(b) && a > b;
}

function base64ToBytes(text: string): Uint8Array<ArrayBuffer> {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

export class SettingsSync {
  private readonly deps: SettingsSyncDeps;
  private timer: unknown = null;
  private queue: Promise<unknown> = Promise.resolve();

  constructor(deps: SettingsSyncDeps) {
    this.deps = deps;
  }

  private enqueue<T>(job: () => Promise<T>): Promise<T> {
    const run = this.queue.then(job, job);
    this.queue = run.catch(() => undefined);
    return run;
  }

  private get subtle(): SubtleCrypto {
    return this.deps.subtle ?? globalThis.crypto.subtle;
  }

  private async deriveKey(userId: string): Promise<CryptoKey> {
    const encoder = new TextEncoder();
    const material = await this.subtle.importKey('raw', encoder.encode(userId), 'PBKDF2', false, [
      'deriveKey',
    ]);
    return this.subtle.deriveKey(
      { name: 'PBKDF2', hash: 'SHA-256', salt: encoder.encode(this.deps.salt), iterations: 100000 },
      material,
      { name: 'AES-GCM', length: 256 },
      false,
      ['encrypt', 'decrypt'],
    );
  }

  // "enc:" + Base64(IV ‖ ciphertext ‖ tag) decrypted; any other value is a key in the clear.
  async decryptKey(value: string, key: CryptoKey): Promise<string> {
    if (!value.startsWith('enc:')) return value;
    const bytes = base64ToBytes(value.slice(4));
    const plain = await this.subtle.decrypt(
      { name: 'AES-GCM', iv: bytes.slice(0, 12) },
      key,
      bytes.slice(12),
    );
    return new TextDecoder().decode(plain);
  }

  cancelPendingSettingsPush(): void {
    if (this.timer !== null) this.deps.clearTimer(this.timer);
    this.timer = null;
  }

  pushSettingsDebounced(userId: string): void {
    this.cancelPendingSettingsPush();
    this.timer = this.deps.setTimer(() => {
      this.timer = null;
      void this.enqueue(async () => {
        console.log('[SettingsSync] Pushing settings to cloud...');
        try {
          await this.deps.updateProfile(userId, await this.buildSettingsDocument(userId));
          console.log('[SettingsSync] Settings pushed to cloud successfully');
        } catch (error) {
          console.error('[SettingsSync] Failed to push settings to cloud:', error);
        }
      });
    }, PUSH_DEBOUNCE_MS);
  }

  forcePushSettings(userId: string): Promise<void> {
    this.cancelPendingSettingsPush();
    return this.enqueue(async () => {
      const document = await this.buildSettingsDocument(userId);
      await this.deps.updateProfile(userId, document);
      const store = await this.deps.openStore();
      await store.set(LAST_SYNC_KEY, document.lastSyncedAt);
      await store.save();
      console.log('[SettingsSync] Force sync completed');
    });
  }

  pullSettings(userId: string): Promise<boolean> {
    return this.enqueue(async () => {
      console.log('[SettingsSync] Pulling settings from cloud...');
      try {
        const user = await this.deps.getCurrentUser();
        const payload = user?.profile?.payload;
        if (payload === undefined || payload === null) {
          console.log('[SettingsSync] No cloud settings found, this is a fresh account');
          return false;
        }
        if (!isValidDocument(payload)) {
          console.warn('[SettingsSync] Invalid cloud payload schema');
          return false;
        }
        let newer = true;
        try {
          const last = await (await this.deps.openStore()).get(LAST_SYNC_KEY);
          if (typeof last === 'string') newer = isLater(payload.lastSyncedAt as string, last);
        } catch {
          newer = true;
        }
        if (!newer) {
          console.log('[SettingsSync] Local settings are newer, pushing to cloud instead');
          try {
            await this.deps.updateProfile(userId, await this.buildSettingsDocument(userId));
            console.log('[SettingsSync] Settings pushed to cloud (from pull fallback)');
          } catch (error) {
            console.error('[SettingsSync] Fallback push failed:', error);
          }
          return false;
        }
        await this.applySettingsDocument(payload, userId);
        return true;
      } catch (error) {
        console.error('[SettingsSync] Failed to pull settings from cloud:', error);
        return false;
      }
    });
  }

  private async read<T>(message: string, read: () => Promise<T>): Promise<T | undefined> {
    try {
      return await read();
    } catch (error) {
      console.warn(`[SettingsSync] ${message}`, error);
      return undefined;
    }
  }

  async buildSettingsDocument(_userId: string): Promise<Obj & { lastSyncedAt: string }> {
    const { invoke } = this.deps;
    const store = await this.deps.openStore();
    let deviceId = await store.get(DEVICE_KEY);
    if (typeof deviceId !== 'string') {
      deviceId = this.deps.newId();
      await store.set(DEVICE_KEY, deviceId);
      await store.save();
    }
    const agent = this.deps.userAgent().toLowerCase();
    const platform = agent.includes('mac') ? 'macos' : agent.includes('win') ? 'windows' : 'linux';
    const appVersion = await this.deps.appVersion().catch(() => '0.0.0');

    const llm = (await this.read('Failed to get LLM config:', () =>
      getStoredModelConfig(invoke),
    )) as Obj | null;
    const transcript = (await this.read('Failed to get transcript config:', () =>
      getTranscriptConfig(invoke),
    )) as Obj | null;
    const autoPause = ((await this.read('Failed to get auto-pause settings:', () =>
      getAutoPauseSettingsReply(invoke),
    )) ?? {}) as Obj;
    const notifications = ((await this.read('Failed to get notification settings:', () =>
      getNotificationSettingsReply(invoke),
    )) ?? {}) as Obj;
    const preferences = isObject(notifications.notification_preferences)
      ? notifications.notification_preferences
      : {};
    const bool = (v: unknown, d: boolean) => (typeof v === 'boolean' ? v : d);
    const num = (v: unknown, d: number) => (typeof v === 'number' ? v : d);

    const settings: Obj = {
      llm: {
        provider: typeof llm?.provider === 'string' ? llm.provider : 'tessalune',
        model: typeof llm?.model === 'string' ? llm.model : '',
        ollamaEndpoint: llm?.ollamaEndpoint ?? null,
      },
      transcription: {
        provider: typeof transcript?.provider === 'string' ? transcript.provider : 'parakeet',
        model:
          typeof transcript?.model === 'string' ? transcript.model : 'parakeet-tdt-0.6b-v3-int8',
      },
      // Never pushed (see above).
      apiKeys: {},
      autoPause: {
        enabled: bool(autoPause.enabled, false),
        timeoutMinutes: num(autoPause.timeout_minutes, 3),
        pausedTimeoutMinutes: num(autoPause.paused_timeout_minutes, 30),
        useAppHeuristic: bool(autoPause.use_app_heuristic, false),
      },
      notifications: {
        recordingNotifications: bool(notifications.recording_notifications, true),
        timeBasedReminders: bool(notifications.time_based_reminders, false),
        meetingReminders: bool(notifications.meeting_reminders, false),
        notificationSound: bool(notifications.notification_sound, true),
        showRecordingNotification: bool(preferences.show_recording_started, true),
      },
      recording: { autoSave: true },
      app: {
        updateChannel:
          (await this.read('Failed to get update channel:', () => getUpdateChannel(invoke))) ===
          'rc'
            ? 'rc'
            : 'stable',
      },
    };
    const language = await this.read('Failed to get language preference:', () =>
      getLanguagePreferenceReply(invoke),
    );
    if (typeof language === 'string' && language) settings.language = language;
    const levels = await this.read('Failed to get education levels:', () =>
      getEducationLevels(invoke),
    );
    if (levels?.length) settings.educationLevels = levels;
    const country = await this.read('Failed to get country:', () => getCountry(invoke));
    if (country) settings.country = country;
    const translate = await this.read('Failed to get translation layer setting:', () =>
      getTranslationLayerReply(invoke),
    );
    if (typeof translate === 'boolean') settings.translateAiOutput = translate;
    const cleaning = (await this.read('Failed to get cleaning config:', () =>
      readCleaningConfig(invoke),
    )) as Obj | undefined;
    if (Array.isArray(cleaning?.dictionary) && cleaning.dictionary.length) {
      settings.cleaning = { dictionary: cleaning.dictionary };
    }

    const customContent: Obj = { templates: [] };
    const library = createLocalTemplateService(invoke);
    const listed = await this.read('Failed to get templates:', () => library.listAll());
    for (const template of listed ?? []) {
      if (template.isBuiltin) continue;
      try {
        const full = await library.get(template.id);
        (customContent.templates as unknown[]).push({
          id: template.id,
          name: template.name,
          description: template.description,
          content: JSON.stringify(full),
          isFavorite: template.isFavorite,
        });
      } catch (error) {
        console.warn(`[SettingsSync] Failed to get template ${template.id}:`, error);
      }
    }
    const prompt = await this.read('Failed to get system prompt:', () =>
      this.deps.getSystemPrompt(),
    );
    if (typeof prompt === 'string' && prompt && !prompt.startsWith(BUILTIN_PROMPT_OPENING)) {
      customContent.systemPrompt = prompt;
    }
    return {
      version: 1,
      lastSyncedAt: this.deps.now().toISOString(),
      syncedFrom: { deviceId, platform, appVersion },
      settings,
      customContent,
    };
  }

  private async step(failure: string, run: () => Promise<void>): Promise<void> {
    try {
      await run();
    } catch (error) {
      console.error(`[SettingsSync] ${failure}`, error);
    }
  }

  async applySettingsDocument(document: Obj, userId: string): Promise<void> {
    const { invoke } = this.deps;
    const settings = (document.settings ?? {}) as Obj;
    const custom = (document.customContent ?? {}) as Obj;
    const llm = (settings.llm ?? {}) as Obj;
    const transcription = (settings.transcription ?? {}) as Obj;
    console.log(
      '[SettingsSync] Applying cloud settings from device:',
      (document.syncedFrom as Obj)?.deviceId,
    );
    const store = await this.deps.openStore();

    await this.step('Failed to apply LLM settings:', async () => {
      let model = llm.model;
      let kept = false;
      if ((await store.get(LAST_SYNC_KEY)) === undefined) {
        const local = (await getStoredModelConfig(invoke)) as Obj | null;
        if (local?.model === 'ministral-3:3b' || local?.model === 'qwen2.5:3b') {
          model = local.model;
          kept = true;
          console.log('[SettingsSync] First sync — protecting local model config:', model);
        }
      }
      // The document's values as they came.
      const save = {
        provider: llm.provider,
        model,
        whisperModel: transcription.model,
        apiKey: null,
        ollamaEndpoint: llm.ollamaEndpoint ?? null,
      } as ModelConfigSave;
      await saveStoredModelConfig(save, invoke);
      console.log(
        kept
          ? '[SettingsSync] Applied LLM settings (model field protected — first launch)'
          : '[SettingsSync] Applied LLM settings',
      );
    });
    await this.step('Failed to apply transcription settings:', async () => {
      const { provider, model } = transcription as { provider: string; model: string };
      await saveTranscriptConfig({ provider, model, apiKey: null }, invoke);
      console.log('[SettingsSync] Applied transcription settings');
    });
    const apiKeys = isObject(settings.apiKeys) ? settings.apiKeys : {};
    if (userId && Object.keys(apiKeys).length) {
      const key = await this.deriveKey(userId);
      for (const [name, kind, provider] of KEY_PROVIDERS) {
        const value = apiKeys[name];
        if (typeof value !== 'string' || !value) continue;
        try {
          const plain = await this.decryptKey(value, key);
          if (kind === 'summary') {
            await saveApiKeyOnly(provider, plain, invoke);
          } else {
            // The provider's own key; the configuration set above stays.
            const current = (await getTranscriptConfig(invoke)) as {
              provider: string;
              model: string;
            };
            await saveTranscriptConfig({ provider, model: current.model, apiKey: plain }, invoke);
            await saveTranscriptConfig(
              { provider: current.provider, model: current.model, apiKey: null },
              invoke,
            );
          }
          console.log(`[SettingsSync] Applied API key for ${provider}`);
        } catch (error) {
          console.error(`[SettingsSync] Failed to apply API key for ${provider}:`, error);
        }
      }
    }
    if (isObject(settings.notifications)) {
      const wanted = settings.notifications;
      await this.step('Failed to apply notification settings:', async () => {
        const current = ((await getNotificationSettingsReply(invoke)) ?? {}) as Obj;
        const preferences = isObject(current.notification_preferences)
          ? current.notification_preferences
          : {};
        await setNotificationSettings(
          {
            ...current,
            recording_notifications: wanted.recordingNotifications,
            time_based_reminders: wanted.timeBasedReminders,
            meeting_reminders: wanted.meetingReminders,
            notification_sound: wanted.notificationSound,
            notification_preferences: {
              ...preferences,
              show_recording_started: wanted.showRecordingNotification,
              show_recording_stopped: wanted.showRecordingNotification,
            },
          } as NotificationSettings,
          invoke,
        );
        console.log('[SettingsSync] Applied notification settings');
      });
    }
    if (Array.isArray(custom.templates) && custom.templates.length) {
      const library = createLocalTemplateService(invoke);
      let localIds: Set<string> | null = null;
      try {
        const listed = await library.listAll();
        localIds = new Set(listed.map((t) => t.id));
      } catch (error) {
        console.error('[SettingsSync] Failed to list existing templates:', error);
      }
      for (const template of localIds ? (custom.templates as Obj[]) : []) {
        if (localIds?.has(String(template.id))) continue;
        try {
          const content = JSON.parse(String(template.content)) as Obj;
          await library.create({
            name: template.name,
            description: template.description,
            sections: content.sections,
          } as Template);
          console.log(`[SettingsSync] Created template: ${String(template.name)}`);
        } catch (error) {
          console.error(`[SettingsSync] Failed to apply template ${String(template.name)}:`, error);
        }
      }
    }
    const app = isObject(settings.app) ? settings.app : {};
    if (typeof app.updateChannel === 'string') {
      await this.step('Failed to apply update channel:', async () => {
        await setUpdateChannel(app.updateChannel as string, invoke);
        console.log('[SettingsSync] Applied update channel:', app.updateChannel);
      });
    }
    if (typeof settings.language === 'string' && settings.language) {
      const language = settings.language;
      await this.step('Failed to apply language:', async () => {
        await storeLanguagePreference(language, invoke);
        if (this.deps.currentLanguage() !== language) this.deps.changeLanguage(language);
        console.log('[SettingsSync] Applied language:', language);
      });
    }
    if (Array.isArray(settings.educationLevels) && settings.educationLevels.length) {
      const levels = settings.educationLevels.filter((l): l is string =>
        isEducationLevel(String(l)),
      );
      await this.step('Failed to apply education levels:', async () => {
        await setEducationLevels(levels, invoke);
        console.log('[SettingsSync] Applied education levels:', levels);
      });
    }
    if (typeof settings.country === 'string' && /^[A-Z]{2}$/.test(settings.country)) {
      const country = settings.country;
      await this.step('Failed to apply country:', async () => {
        await setCountry(country, invoke);
        console.log('[SettingsSync] Applied country:', country);
      });
    }
    if (typeof settings.translateAiOutput === 'boolean') {
      const enabled = settings.translateAiOutput;
      await this.step('Failed to apply translate AI output:', async () => {
        await setTranslationLayerEnabled(enabled, invoke);
        console.log('[SettingsSync] Applied translate AI output:', enabled);
      });
    }
    const dictionary = isObject(settings.cleaning) ? settings.cleaning.dictionary : undefined;
    if (Array.isArray(dictionary) && dictionary.length) {
      await this.step('Failed to apply custom dictionary:', async () => {
        let config: Obj;
        try {
          config = (await readCleaningConfig(invoke)) as Obj;
        } catch {
          config = {
            enabled: true,
            model_name: '',
            context_prompt: '',
            batch_size: 5,
            batch_timeout_seconds: 15,
            dictionary: [],
          };
        }
        const entries = normalizeDictionary(dictionary);
        await saveCleaningConfig({ ...config, dictionary: entries } as CleaningConfig, invoke);
        this.deps.dispatchWindowEvent('cleaning-config-changed');
        console.log('[SettingsSync] Applied custom dictionary:', entries.length, 'entries');
      });
    }
    if (typeof custom.systemPrompt === 'string' && custom.systemPrompt) {
      const prompt = custom.systemPrompt;
      await this.step('Failed to apply system prompt:', async () => {
        await this.deps.saveSystemPrompt(prompt);
        console.log('[SettingsSync] Applied system prompt');
      });
    }
    await store.set(LAST_SYNC_KEY, document.lastSyncedAt);
    await store.save();
    console.log('[SettingsSync] Cloud settings applied successfully');
  }
}
