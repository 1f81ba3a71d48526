import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';
import { Button, SettingRow, Switch } from '../../components';
import { track } from '../../services/analytics';
import { recordingSettings } from './api';
import {
  DEFAULT_PREFERENCES,
  type DetectionSettings,
  type RecordingPreferences,
} from './recordingSettings';

// The recording tab: saving audio and where it goes, and meeting detection.
export function RecordingTab({
  settings = recordingSettings,
}: {
  settings?: typeof recordingSettings;
}) {
  const { t } = useTranslation();
  const [preferences, setPreferences] = useState<RecordingPreferences>(DEFAULT_PREFERENCES);
  const [detection, setDetection] = useState<DetectionSettings>({
    enabled: false,
    os_notification: true,
  });

  useEffect(() => {
    let live = true;
    void settings.getPreferences().then((read) => live && setPreferences(read));
    settings
      .getDetection()
      .then((read) => live && setDetection(read))
      .catch((error: unknown) => console.warn('[RecordingTab] detection settings:', error));
    return () => {
      live = false;
    };
  }, [settings]);

  const savePreferences = async (next: RecordingPreferences) => {
    setPreferences(next);
    try {
      await settings.setPreferences(next);
      toast.success(t('recordingSettings.preferencesSaved'));
    } catch {
      toast.error(t('recordingSettings.preferencesFailed'));
    }
  };

  const saveDetection = async (next: DetectionSettings) => {
    setDetection(next);
    try {
      await settings.setDetection(next);
      toast.success(t('recordingSettings.detectionSaved'));
      track('meeting_detection_settings_changed', {
        enabled: String(next.enabled),
        os_notification: String(next.os_notification),
      });
    } catch {
      toast.error(t('recordingSettings.detectionFailed'));
    }
  };

  return (
    <div className="settings-column" data-testid="recording-tab">
      <SettingRow
        title={t('recordingSettings.saveAudio')}
        description={t('recordingSettings.saveAudioDesc')}
        control={
          <Switch
            label={t('recordingSettings.saveAudio')}
            checked={preferences.auto_save}
            onCheckedChange={(on) => void savePreferences({ ...preferences, auto_save: on })}
          />
        }
      >
        {preferences.auto_save && (
          <div className="setting-details">
            <p>
              {t('recordingSettings.saveLocation')}:{' '}
              <code>{preferences.save_folder || t('recordingSettings.defaultFolder')}</code>
            </p>
            <p>
              {t('recordingSettings.fileFormat')}: {preferences.file_format.toUpperCase()}
            </p>
            <Button
              size="sm"
              onClick={() =>
                settings.openFolder().catch((error: unknown) => toast.error(String(error)))
              }
            >
              {t('recordingSettings.openFolder')}
            </Button>
          </div>
        )}
      </SettingRow>
      <SettingRow
        title={t('recordingSettings.detectMeetings')}
        description={t('recordingSettings.detectMeetingsDesc')}
        control={
          <Switch
            label={t('recordingSettings.detectMeetings')}
            checked={detection.enabled}
            onCheckedChange={(on) => void saveDetection({ ...detection, enabled: on })}
          />
        }
      >
        {detection.enabled && (
          <div className="setting-row">
            <div className="setting-text">
              <h3 className="setting-title">{t('recordingSettings.systemNotifications')}</h3>
            </div>
            <div className="setting-control">
              <Switch
                label={t('recordingSettings.systemNotifications')}
                checked={detection.os_notification}
                onCheckedChange={(on) => void saveDetection({ ...detection, os_notification: on })}
              />
            </div>
          </div>
        )}
      </SettingRow>
    </div>
  );
}
