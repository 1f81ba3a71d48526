import { useEffect, useRef } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';
import { listen } from '../../../services/events';
import { showNotification } from '../../notifications/api';
import { isRecording, recordingSettings } from '../api';
import {
  MeetingPrompt,
  PROMPT_DURATION_MS,
  PROMPT_TOAST_ID,
  type MeetingDetectedPayload,
} from './meetingPrompt';
import { useRecordingState } from '../RecordingStateProvider';

const clock = () => Date.now();

// Offers to record when another application takes the microphone.
export function MeetingDetectionBridge() {
  const { t } = useTranslation();
  const holder = useRecordingState();
  const holderRef = useRef(holder);
  const translate = useRef(t);
  useEffect(() => {
    holderRef.current = holder;
    translate.current = t;
  }, [holder, t]);
  useEffect(() => {
    const prompt = new MeetingPrompt({
      now: clock,
      isRecording,
      showPrompt: ({ title, body, onStart, onNotNow }) =>
        toast(title, {
          id: PROMPT_TOAST_ID,
          description: body,
          duration: PROMPT_DURATION_MS,
          action: { label: 'Start recording', onClick: onStart },
          cancel: { label: 'Not now', onClick: onNotNow },
        }),
      dismissPrompt: () => toast.dismiss(PROMPT_TOAST_ID),
      osNotificationWanted: async () => {
        return (await recordingSettings.getDetection()).os_notification;
      },
      showNotification: async (title, body) => {
        await showNotification({
          notification: {
            title,
            body,
            notification_type: { MeetingReminder: 0 },
            priority: 'High',
          },
        });
      },
      startRecording: async (meetingName) => {
        await holderRef.current.startRecording({ meetingName });
      },
      showStartError: (message) =>
        toast.error("Couldn't start recording", { description: message }),
      text: (key, app) =>
        key === 'title'
          ? translate.current('meetingDetection.toastTitle')
          : key === 'body'
            ? translate.current('meetingDetection.toastBody', { app })
            : translate.current('meetingDetection.toastBodyGeneric'),
      log: console,
    });
    const detected = listen('meeting-detected', (event) => {
      void prompt.onDetected((event.payload ?? {}) as MeetingDetectedPayload);
    });
    const ended = listen('meeting-audio-ended', () => prompt.onAudioEnded());
    return () => {
      void detected.then((unlisten) => unlisten());
      void ended.then((unlisten) => unlisten());
    };
  }, []);
  return null;
}
