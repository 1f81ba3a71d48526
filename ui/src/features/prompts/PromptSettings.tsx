import { useMemo } from 'react';
import { useAuth } from '../../session/auth/AuthContext';
import { notify } from '../../components';
import { cloud } from '../../services/cloud';
import type { Notices } from './notices';
import { SystemPromptsTab } from './SystemPromptsTab';
import { createHybridSystemPromptService } from './systemPromptService';
import { TranslationSwitch } from './TranslationSwitch';

const notices: Notices = {
  success: (message) => notify.success(message),
  error: (message) => notify.error(message),
};

// The settings tab "System Prompts" over the backend first and the native commands after.
export function SystemPromptsSettings() {
  const { syncSettingsToCloud } = useAuth();
  const service = useMemo(() => createHybridSystemPromptService(cloud().cloudClient), []);
  return (
    <SystemPromptsTab service={service} notices={notices} pushSettings={syncSettingsToCloud} />
  );
}

// The general tab's translation switch with the frame's notices and settings push.
export function TranslationSetting() {
  const { syncSettingsToCloud } = useAuth();
  return <TranslationSwitch notices={notices} pushSettings={syncSettingsToCloud} />;
}
