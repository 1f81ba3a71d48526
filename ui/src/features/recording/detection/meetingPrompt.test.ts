import { describe, expect, it } from 'vitest';
import {
  MeetingPrompt,
  promptAppName,
  promptRecordingName,
  SNOOZE_MS,
  type PromptToast,
} from './meetingPrompt';

function prompt(options: { recording?: boolean | 'fails'; osNotification?: boolean } = {}) {
  let now = 1_000_000;
  const shown: PromptToast[] = [];
  const calls: string[] = [];
  const p = new MeetingPrompt({
    now: () => now,
    isRecording: async () => {
      if (options.recording === 'fails') throw 'not available';
      return options.recording === true;
    },
    showPrompt: (toast) => shown.push(toast),
    dismissPrompt: () => calls.push('dismiss'),
    osNotificationWanted: async () => options.osNotification ?? true,
    showNotification: async (title, body) => {
      calls.push(`notify ${title}: ${body}`);
    },
    startRecording: async (name) => {
      calls.push(`start ${name}`);
    },
    showStartError: (message) => calls.push(`error ${message}`),
    text: (key, app) =>
      key === 'title'
        ? 'Meeting detected'
        : key === 'body'
          ? `${app} is using your microphone. Record this meeting?`
          : 'An app is using your microphone. Record this meeting?',
    log: { info: () => {}, warn: () => {} },
  });
  return { p, shown, calls, advance: (ms: number) => (now += ms) };
}

describe('meeting prompt texts', () => {
  it('names the application from the kind, else the first app', () => {
    expect(promptAppName({ kind: 'slack_huddle', apps: [{ name: 'slack' }] })).toBe('Slack');
    expect(promptAppName({ kind: 'browser_meeting', apps: [{ name: 'Firefox' }] })).toBe('Firefox');
    expect(promptAppName({ kind: 'unknown', apps: [] })).toBeNull();
    const at = new Date(2026, 2, 2, 9, 5);
    expect(promptRecordingName('zoom', at)).toBe('Zoom meeting — 9:05');
    expect(promptRecordingName('browser_meeting', at)).toBe('Meeting — 9:05');
  });
});

describe('meeting prompt', () => {
  it('prompts once until the microphone is released', async () => {
    const { p, shown, calls } = prompt();
    await p.onDetected({ kind: 'zoom', apps: [{ name: 'zoom' }] });
    await p.onDetected({ kind: 'zoom', apps: [{ name: 'zoom' }] });
    expect(shown.map((t) => t.body)).toEqual([
      'Zoom is using your microphone. Record this meeting?',
    ]);
    expect(calls).toEqual([
      'notify Meeting detected: Zoom is using your microphone. Record this meeting?',
    ]);
    p.onAudioEnded();
    await p.onDetected({ kind: 'unknown', apps: [] });
    expect(shown.at(-1)?.body).toBe('An app is using your microphone. Record this meeting?');
  });

  it('stays quiet for an hour after "Not now", even across a release', async () => {
    const { p, shown, advance } = prompt({ osNotification: false });
    await p.onDetected({ kind: 'teams' });
    shown[0]?.onNotNow();
    p.onAudioEnded();
    advance(SNOOZE_MS - 1);
    await p.onDetected({ kind: 'teams' });
    expect(shown).toHaveLength(1);
    advance(1);
    await p.onDetected({ kind: 'teams' });
    expect(shown).toHaveLength(2);
  });

  it('does not prompt during a recording; a failed query counts as not recording', async () => {
    const busy = prompt({ recording: true });
    await busy.p.onDetected({ kind: 'zoom' });
    expect(busy.shown).toHaveLength(0);
    const unknown = prompt({ recording: 'fails', osNotification: false });
    await unknown.p.onDetected({ kind: 'zoom' });
    expect(unknown.shown).toHaveLength(1);
    unknown.shown[0]?.onStart();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(unknown.calls.at(-1)).toMatch(/^start Zoom meeting — \d+:\d\d$/);
  });
});
