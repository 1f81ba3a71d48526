import {
  AudioLines,
  FileText,
  GraduationCap,
  Keyboard,
  MessageSquareText,
  Mic,
  Settings as SettingsIcon,
  Sparkles,
  UserRound,
} from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { useSearchParams } from 'react-router';
import { TabList, TabPanel, TabsRoot } from '../../components';
import { useAuth } from '../../session/auth/AuthContext';
import { useOptionalDictation } from '../dictation';
import { DictationTab } from '../dictation/lazy';
import { SummaryModelSettings } from '../model-settings';
import { SystemPromptsSettings } from '../prompts';
import { RecordingTab } from '../recording';
import { TemplatesTab } from '../templates';
import { AccountTab } from './AccountTab';
import { SchoolTab } from '../school';
import { GeneralTab } from './GeneralTab';
import { TranscriptionTab } from './TranscriptionTab';
import { isTabShown, selectTab, type SettingsTab, type TabContext } from './tabs';
import './settings.css';

const TAB_ICONS: Record<string, React.ReactNode> = {
  general: <SettingsIcon size={16} />,
  account: <UserRound size={16} />,
  transcription: <AudioLines size={16} />,
  prompts: <MessageSquareText size={16} />,
  recording: <Mic size={16} />,
  summaryModels: <Sparkles size={16} />,
  school: <GraduationCap size={16} />,
  dictation: <Keyboard size={16} />,
  templates: <FileText size={16} />,
};

// The tabs in their fixed order; tabs of features not built here come with those features.
export const SETTINGS_TABS: readonly SettingsTab[] = [
  { id: 'general', labelKey: 'settings.tabGeneral', visibility: 'always', content: GeneralTab },
  {
    id: 'transcription',
    labelKey: 'settings.tabTranscription',
    visibility: 'always',
    content: TranscriptionTab,
  },
  {
    id: 'recording',
    labelKey: 'settings.tabRecording',
    visibility: 'always',
    content: RecordingTab,
  },
  {
    id: 'summaryModels',
    labelKey: 'settings.tabSummaryModels',
    visibility: 'developer',
    content: SummaryModelSettings,
  },
  {
    id: 'dictation',
    labelKey: 'settings.tabDictation',
    visibility: 'dictation',
    content: DictationTab,
  },
  { id: 'school', labelKey: 'settings.tabSchoolMode', visibility: 'always', content: SchoolTab },
  {
    id: 'templates',
    labelKey: 'settings.tabTemplates',
    visibility: 'always',
    content: TemplatesTab,
  },
  {
    id: 'prompts',
    labelKey: 'settings.tabSystemPrompts',
    visibility: 'developer',
    content: SystemPromptsSettings,
  },
  { id: 'account', labelKey: 'settings.tabAccount', visibility: 'always', content: AccountTab },
];

export function SettingsPage({ tabs = SETTINGS_TABS }: { tabs?: readonly SettingsTab[] }) {
  const { t } = useTranslation();
  const { isDeveloper } = useAuth();
  const [params, setParams] = useSearchParams();
  const dictation = useOptionalDictation();
  const context: TabContext = {
    isDeveloper,
    dictationVisible: !dictation || dictation.loading ? null : dictation.visible,
  };
  // The parameter decides the tab, so a later change of it switches the tab, and a tab that
  // becomes hidden falls back to "general".
  const current = selectTab(params.get('tab'), tabs, context);
  const shown = tabs.filter((tab) => isTabShown(tab, context));

  return (
    <div className="settings-page" data-testid="settings-page" data-tab={current}>
      <TabsRoot
        value={current}
        onValueChange={(id) => setParams({ tab: id }, { replace: true })}
        orientation="vertical"
        className="settings-layout"
      >
        <aside className="settings-nav">
          <h1 className="settings-heading">{t('settings.title')}</h1>
          <TabList
            label={t('settings.title')}
            orientation="vertical"
            items={shown.map((tab) => ({
              id: tab.id,
              label: t(tab.labelKey),
              icon: TAB_ICONS[tab.id],
            }))}
          />
        </aside>
        {shown.map(({ id, content: Content, labelKey }) => (
          <TabPanel key={id} value={id} className="settings-panel">
            <h2 className="settings-panel-title">{t(labelKey)}</h2>
            <Content />
          </TabPanel>
        ))}
      </TabsRoot>
    </div>
  );
}
