import { RotateCcw } from 'lucide-react';
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Button, Card } from '../../components';
import { messageOf, type Notices } from './notices';
import type { SystemPromptService } from './systemPromptService';
import './prompts.css';

export interface SystemPromptsTabProps {
  service: SystemPromptService;
  notices: Notices;
  // Asks the settings sync to push after a change.
  pushSettings: () => void;
  confirm?: (question: string) => boolean;
  log?: Pick<Console, 'error'>;
}

// The developers' editor of the meeting-questions system prompt. The prompt is shown only as
// text in the text area, never as markup.
export function SystemPromptsTab({
  service,
  notices,
  pushSettings,
  confirm = (question) => window.confirm(question),
  log = console,
}: SystemPromptsTabProps) {
  const { t } = useTranslation();
  const [edited, setEdited] = useState('');
  const [saved, setSaved] = useState('');
  const [loading, setLoading] = useState(true);
  const [saving, setSaving] = useState(false);

  useEffect(() => {
    let live = true;
    service
      .getSystemPrompt()
      .then((prompt) => {
        if (!live) return;
        setEdited(prompt);
        setSaved(prompt);
      })
      .catch((error: unknown) => {
        log.error('Failed to load prompt:', error);
        if (live) notices.error(t('systemPrompts.loadFailed', 'Failed to load system prompt'));
      })
      .finally(() => {
        if (live) setLoading(false);
      });
    return () => {
      live = false;
    };
    // Loaded once when the tab opens.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [service]);

  const save = async () => {
    setSaving(true);
    try {
      await service.saveSystemPrompt(edited);
      setSaved(edited);
      notices.success(t('systemPrompts.saved', 'System prompt saved'));
      pushSettings();
    } catch (error) {
      log.error('Failed to save prompt:', error);
      notices.error(
        messageOf(error) || t('systemPrompts.saveFailed', 'Failed to save system prompt'),
      );
    } finally {
      setSaving(false);
    }
  };

  const reset = async () => {
    const question = t(
      'systemPrompts.resetConfirm',
      'Reset to default system prompt? This will discard your custom prompt.',
    );
    if (!confirm(question)) return;
    try {
      const prompt = await service.resetSystemPrompt();
      setEdited(prompt);
      setSaved(prompt);
      notices.success(t('systemPrompts.resetDone', 'Reset to default prompt'));
      pushSettings();
    } catch (error) {
      log.error('Failed to reset prompt:', error);
      notices.error(messageOf(error) || t('systemPrompts.resetFailed', 'Failed to reset prompt'));
    }
  };

  if (loading) return <p className="setting-state">{t('common.loading', 'Loading...')}</p>;
  const dirty = edited !== saved;
  return (
    <div className="settings-column system-prompts">
      <Card>
        <div className="setting-text">
          <h3 className="setting-title">{t('systemPrompts.title', 'Q&A System Prompt')}</h3>
          <p className="setting-description">
            {t('systemPrompts.subtitle', 'Customize how the AI answers questions about your notes')}
          </p>
        </div>
        <div className="field">
          <label className="field-label" htmlFor="system-prompt-text">
            {t('systemPrompts.label', 'System Prompt')}
          </label>
          <textarea
            id="system-prompt-text"
            className="system-prompts-text"
            rows={10}
            value={edited}
            placeholder={t('systemPrompts.placeholder', 'Enter system prompt...')}
            onChange={(event) => setEdited(event.target.value)}
          />
          <p className="field-hint">
            {t(
              'systemPrompts.helpText',
              "This prompt guides the AI's behavior when answering questions about note transcripts. It should instruct the AI to use only the provided context and how to respond when information is not available.",
            )}
          </p>
        </div>
        <div className="system-prompts-actions">
          <Button variant="primary" disabled={!dirty || saving} onClick={() => void save()}>
            {saving
              ? t('systemPrompts.saving', 'Saving...')
              : t('systemPrompts.save', 'Save Changes')}
          </Button>
          <Button icon={<RotateCcw size={14} />} onClick={() => void reset()}>
            {t('systemPrompts.reset', 'Reset to Default')}
          </Button>
        </div>
        {dirty && (
          <p role="status" className="system-prompts-warning">
            {t(
              'systemPrompts.unsavedWarning',
              'You have unsaved changes. Click "Save Changes" to apply your custom prompt.',
            )}
          </p>
        )}
      </Card>
      <Card className="system-prompts-about">
        <h4 className="setting-title">{t('systemPrompts.aboutTitle', 'About System Prompts')}</h4>
        <p className="setting-description">
          {t(
            'systemPrompts.aboutDescription',
            'The system prompt defines how the AI interprets and answers questions about your note transcripts. A well-crafted prompt ensures accurate, contextual responses.',
          )}
        </p>
        <p className="system-prompts-subhead">
          {t('systemPrompts.bestPractices', 'Best Practices:')}
        </p>
        <ul className="system-prompts-practices">
          <li>
            {t('systemPrompts.practice1', 'Instruct the AI to use only the provided context')}
          </li>
          <li>{t('systemPrompts.practice2', 'Define how to handle missing information')}</li>
          <li>{t('systemPrompts.practice3', 'Specify the desired tone and response format')}</li>
          <li>{t('systemPrompts.practice4', 'Keep it concise and clear')}</li>
        </ul>
        <p className="setting-description">
          <strong>{t('systemPrompts.comingSoon', 'Coming soon:')}</strong>{' '}
          {t(
            'systemPrompts.comingSoonDescription',
            'Additional system prompts for summary generation and other features will appear here.',
          )}
        </p>
      </Card>
    </div>
  );
}
