export const SNOOZE_MS = 3_600_000;
export const PROMPT_TOAST_ID = 'meeting-detected';
export const PROMPT_DURATION_MS = 30_000;

const KIND_NAMES: Record<string, string> = {
  zoom: 'Zoom',
  teams: 'Microsoft Teams',
  whatsapp: 'WhatsApp',
  lark: 'Lark',
  facetime: 'FaceTime',
  webex: 'Webex',
  discord: 'Discord',
  slack_huddle: 'Slack',
};

export interface MeetingDetectedPayload {
  apps?: { name?: string; bundle_id?: string | null }[];
  kind?: string;
}

export function kindDisplayName(kind: string | undefined): string | null {
  return (kind && KIND_NAMES[kind]) || null;
}

// The kind's display name, else the first application's name.
export function promptAppName(payload: MeetingDetectedPayload): string | null {
  return kindDisplayName(payload.kind) ?? payload.apps?.[0]?.name ?? null;
}

// "Zoom meeting — 9:05", or "Meeting — 9:05" for a kind without a display name.
export function promptRecordingName(kind: string | undefined, date: Date): string {
  const time = `${date.getHours()}:${String(date.getMinutes()).padStart(2, '0')}`;
  const app = kindDisplayName(kind);
  return app ? `${app} meeting — ${time}` : `Meeting — ${time}`;
}

export interface PromptToast {
  title: string;
  body: string;
  onStart: () => void;
  onNotNow: () => void;
}

export interface MeetingPromptDeps {
  now: () => number;
  isRecording: () => Promise<boolean>;
  showPrompt: (toast: PromptToast) => void;
  dismissPrompt: () => void;
  osNotificationWanted: () => Promise<boolean>;
  showNotification: (title: string, body: string) => Promise<void>;
  startRecording: (name: string) => Promise<void>;
  showStartError: (message: string) => void;
  text: (key: 'title' | 'body' | 'bodyGeneric', app?: string) => string;
  log: Pick<Console, 'info' | 'warn'>;
}

// The offer to record a detected meeting: once until the microphone is released, and not for
// an hour after "Not now". Lifetime: the page. Thread-safety: the page's thread.
export class MeetingPrompt {
  private prompted = false;
  private snoozeUntil: number | null = null;
  private readonly deps: MeetingPromptDeps;

  constructor(deps: MeetingPromptDeps) {
    this.deps = deps;
  }

  private async recording(): Promise<boolean> {
    try {
      return await this.deps.isRecording();
    } catch {
      return false;
    }
  }

  async onDetected(payload: MeetingDetectedPayload): Promise<void> {
    if (this.prompted || (this.snoozeUntil !== null && this.snoozeUntil > this.deps.now())) {
      this.deps.log.info(
        '[MeetingDetectionBridge] meeting-detected suppressed (already prompted this session, or snoozed)',
      );
      return;
    }
    if (await this.recording()) return;
    this.prompted = true;
    const app = promptAppName(payload);
    const title = this.deps.text('title');
    const body = app ? this.deps.text('body', app) : this.deps.text('bodyGeneric');
    this.deps.showPrompt({
      title,
      body,
      onStart: () => void this.start(payload.kind),
      onNotNow: () => {
        this.snoozeUntil = this.deps.now() + SNOOZE_MS;
      },
    });
    try {
      if (await this.deps.osNotificationWanted()) await this.deps.showNotification(title, body);
    } catch (error) {
      this.deps.log.warn('[MeetingDetectionBridge] notification failed:', error);
    }
  }

  onAudioEnded(): void {
    this.prompted = false;
    this.deps.dismissPrompt();
  }

  private async start(kind: string | undefined): Promise<void> {
    if (await this.recording()) {
      this.deps.log.info(
        '[MeetingDetectionBridge] start requested but a recording is already in progress',
      );
      return;
    }
    try {
      await this.deps.startRecording(promptRecordingName(kind, new Date(this.deps.now())));
    } catch (error) {
      this.deps.showStartError(error instanceof Error ? error.message : String(error));
    }
  }
}
