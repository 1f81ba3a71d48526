// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { I18nextProvider } from 'react-i18next';
import { afterEach, describe, expect, it } from 'vitest';
import { createI18n } from '../../session/i18n';
import { createRecordingSettings } from './api';
import { RecordingTab } from './RecordingTab';

const i18n = createI18n({
  storedLanguage: () => 'en',
  storeLanguage: () => {},
  browserLanguage: () => null,
  setDocumentLanguage: () => {},
});

afterEach(cleanup);

function fakeNative(answers: Record<string, (args: Record<string, unknown>) => unknown>) {
  const calls: { command: string; args: Record<string, unknown> }[] = [];
  const invoke = async (command: string, args: Record<string, unknown> = {}) => {
    calls.push({ command, args });
    const answer = answers[command];
    if (!answer) throw `no ${command}`;
    return answer(args);
  };
  return { settings: createRecordingSettings(invoke), calls };
}

describe('recording tab', () => {
  it('sends the whole detection record and shows the second switch only while on', async () => {
    const { settings, calls } = fakeNative({
      get_recording_preferences: () => {
        throw 'unavailable';
      },
      get_default_recordings_folder_path: () => '/home/u/Videos/Murnavel-Recordings',
      get_meeting_detection_settings: () => ({ enabled: false }),
      set_meeting_detection_settings: () => null,
    });
    render(
      <I18nextProvider i18n={i18n}>
        <RecordingTab settings={settings} />
      </I18nextProvider>,
    );
    expect(await screen.findByText('/home/u/Videos/Murnavel-Recordings')).toBeTruthy();
    expect(screen.queryByRole('switch', { name: 'Show system notifications' })).toBeNull();
    fireEvent.click(screen.getByRole('switch', { name: 'Detect meetings and offer to record' }));
    await waitFor(() =>
      expect(calls.find((c) => c.command === 'set_meeting_detection_settings')?.args).toEqual({
        settings: { enabled: true, os_notification: true },
      }),
    );
    expect(screen.getByRole('switch', { name: 'Show system notifications' })).toBeTruthy();
  });
});
