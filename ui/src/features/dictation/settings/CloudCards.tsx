import { Plus, Trash2 } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Button, IconButton, Select, SettingRow } from '../../../components';
import { appStyleRows, replaceProfile, TONES, withTone, type Tone } from './appStyles';
import { putFirst } from './history';
import { AppBadge } from './HistoryTab';
import type { AppProfile, DictationService, Snippet } from '../service';

// Snippets: a spoken trigger and the text it expands to, kept on the backend.
export function SnippetsCard({ service }: { service: DictationService }) {
  const { t } = useTranslation();
  const [snippets, setSnippets] = useState<Snippet[]>([]);
  const [trigger, setTrigger] = useState('');
  const [expansion, setExpansion] = useState('');
  const [adding, setAdding] = useState(false);
  const [failed, setFailed] = useState(false);
  const snippetsRef = useRef(snippets);
  useEffect(() => {
    snippetsRef.current = snippets;
  }, [snippets]);

  useEffect(() => {
    service
      .listSnippets()
      .then((all) => setSnippets(all.filter((snippet) => !snippet.deleted_at)))
      .catch((error: unknown) => {
        console.warn('[dictation] snippets load failed:', error);
        setFailed(true);
      });
  }, [service]);

  const blank = !trigger.trim() || !expansion.trim();
  const add = () => {
    if (blank || adding) return;
    setAdding(true);
    service
      .addSnippet(trigger, expansion)
      .then((snippet) => {
        if (snippet) setSnippets((current) => putFirst(current, snippet, (s) => s.trigger));
        setTrigger('');
        setExpansion('');
        setFailed(false);
      })
      .catch((error: unknown) => {
        console.warn('[dictation] add snippet failed:', error);
        setFailed(true);
      })
      .finally(() => setAdding(false));
  };

  const remove = (snippet: Snippet) => {
    const before = snippetsRef.current;
    setSnippets(before.filter((other) => other.id !== snippet.id));
    service.deleteSnippet(snippet.id).catch((error: unknown) => {
      console.warn('[dictation] delete snippet failed:', error);
      setSnippets(before);
    });
  };

  return (
    <SettingRow
      title={t('dictation.settings.snippetsTitle')}
      description={t('dictation.settings.snippetsDesc')}
      testId="dictation-snippets"
    >
      <div className="dictation-card-body">
        {failed && <p className="dictation-denied">{t('dictation.cloudUnavailable')}</p>}
        {snippets.length === 0 ? (
          <p className="dictation-muted">{t('dictation.settings.snippetsEmpty')}</p>
        ) : (
          <ul className="dictation-list">
            {snippets.map((snippet) => (
              <li key={snippet.id} className="dictation-snippet" data-testid="snippet-row">
                <span className="dictation-snippet-trigger">“{snippet.trigger}”</span>
                <span className="dictation-snippet-text" title={snippet.replacement}>
                  {snippet.replacement}
                </span>
                <IconButton
                  size="sm"
                  label={t('common.delete')}
                  icon={<Trash2 size={14} />}
                  onClick={() => remove(snippet)}
                />
              </li>
            ))}
          </ul>
        )}
        <div className="dictation-inputs">
          <input
            className="dictation-input dictation-input-short"
            value={trigger}
            placeholder={t('dictation.settings.snippetTrigger')}
            aria-label={t('dictation.settings.snippetTrigger')}
            onChange={(event) => setTrigger(event.target.value)}
            data-testid="snippet-trigger"
          />
          <input
            className="dictation-input"
            value={expansion}
            placeholder={t('dictation.settings.snippetExpansion')}
            aria-label={t('dictation.settings.snippetExpansion')}
            onChange={(event) => setExpansion(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === 'Enter') add();
            }}
            data-testid="snippet-expansion"
          />
          <Button icon={<Plus size={14} />} disabled={blank || adding} onClick={add}>
            {t('common.create')}
          </Button>
        </div>
      </div>
    </SettingRow>
  );
}

// The tone of each application's dictations, with the built-in rows first.
export function AppStylesCard({ service }: { service: DictationService }) {
  const { t } = useTranslation();
  const [profiles, setProfiles] = useState<AppProfile[]>([]);
  const [failed, setFailed] = useState(false);

  useEffect(() => {
    service
      .listAppProfiles()
      .then(setProfiles)
      .catch((error: unknown) => {
        console.warn('[dictation] app-profile load failed:', error);
        setFailed(true);
      });
  }, [service]);

  const choose = (row: { bundle_id: string; app_name: string }, tone: Tone) => {
    setProfiles((current) => withTone(current, row, tone, new Date().toISOString()));
    service
      .upsertAppProfile({ bundle_id: row.bundle_id, app_name: row.app_name, formatting: tone })
      .then((answer) => {
        if (answer) setProfiles((current) => replaceProfile(current, answer));
      })
      .catch((error: unknown) => {
        console.warn('[dictation] app-profile upsert failed:', error);
        setFailed(true);
      });
  };

  const tones = TONES.map((tone) => ({ value: tone, label: t(`dictation.tone.${tone}`) }));
  return (
    <SettingRow
      title={t('dictation.settings.perAppTitle')}
      description={t('dictation.settings.perAppDesc')}
      testId="dictation-app-styles"
    >
      <div className="dictation-card-body">
        {failed && <p className="dictation-denied">{t('dictation.cloudUnavailable')}</p>}
        <ul className="dictation-list">
          {appStyleRows(profiles).map((row) => {
            const label = row.labelKey ? t(row.labelKey) : row.label;
            return (
              <li key={row.bundle_id} className="dictation-app-row" data-testid="app-style-row">
                <AppBadge name={row.app_name} />
                <span className="dictation-grow">{label}</span>
                <Select
                  value={row.tone}
                  options={tones}
                  label={label}
                  width={220}
                  onChange={(tone) => choose(row, tone as Tone)}
                />
              </li>
            );
          })}
        </ul>
      </div>
    </SettingRow>
  );
}
