import { ChevronDown, ChevronRight, Minus, Pencil, Plus, Trash2, Upload } from 'lucide-react';
import { useEffect, useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Button, Card, IconButton, SettingRow, Switch, TextField } from '../../components';
import { invoke } from '../../services/ipc';
import {
  addEntry,
  APPLIED_ENTRIES,
  bulkImport,
  entryText,
  MAX_ENTRIES,
  parseEntry,
  type DictionaryEntry,
} from './dictionary';
import { createLocalCleaningService } from './api';
import { DEFAULT_CLEANING_CONFIG, type CleaningConfig, type CleaningService } from './services';
import './cleaning.css';

export const CLEANING_CHANGED_EVENT = 'cleaning-config-changed';
export const MIN_BATCH = 2;
export const MAX_BATCH = 15;

async function readConfig(service: CleaningService): Promise<CleaningConfig> {
  try {
    return await service.getConfig();
  } catch (error) {
    console.warn('Failed to load cleaning config:', error);
    return DEFAULT_CLEANING_CONFIG;
  }
}

// The "Transcript Cleaning" section: switch, model, batch size and context prompt. Saving
// keeps the dictionary as stored at that moment.
export function CleaningSection({ service }: { service: CleaningService }) {
  const { t } = useTranslation();
  const [config, setConfig] = useState<CleaningConfig>(DEFAULT_CLEANING_CONFIG);
  const [advanced, setAdvanced] = useState(false);
  const [saving, setSaving] = useState(false);

  useEffect(() => {
    let live = true;
    void readConfig(service).then((read) => live && setConfig(read));
    return () => {
      live = false;
    };
  }, [service]);

  const save = async () => {
    setSaving(true);
    try {
      const current = await readConfig(service);
      await service.saveConfig({ ...config, dictionary: current.dictionary });
      window.dispatchEvent(new Event(CLEANING_CHANGED_EVENT));
    } catch (error) {
      console.error('Failed to save cleaning config:', error);
    } finally {
      setSaving(false);
    }
  };

  const batch = Math.min(MAX_BATCH, Math.max(MIN_BATCH, config.batch_size));
  return (
    <SettingRow
      testId="cleaning-settings"
      title={t('cleaning.title')}
      description={t('cleaning.description')}
      control={
        <Switch
          label={t('cleaning.enable')}
          checked={config.enabled}
          onCheckedChange={(enabled) => setConfig({ ...config, enabled })}
        />
      }
    >
      <div className="cleaning-body">
        <TextField
          label={t('cleaning.model')}
          placeholder={t('cleaning.modelPlaceholder')}
          value={config.model_name}
          onChange={(event) => setConfig({ ...config, model_name: event.target.value })}
        />
        <button
          type="button"
          className="link-btn cleaning-disclosure"
          aria-expanded={advanced}
          onClick={() => setAdvanced(!advanced)}
        >
          {advanced ? <ChevronDown size={14} /> : <ChevronRight size={14} />}
          {t('cleaning.advanced')}
        </button>
        {advanced && (
          <div className="cleaning-advanced">
            <div className="cleaning-batch">
              <span className="field-label" id="cleaning-batch-label">
                {t('cleaning.batchSize')}
                {batch}
              </span>
              <div className="cleaning-stepper" role="group" aria-labelledby="cleaning-batch-label">
                <IconButton
                  size="sm"
                  label={t('cleaning.fewer')}
                  icon={<Minus size={14} />}
                  disabled={batch <= MIN_BATCH}
                  onClick={() => setConfig({ ...config, batch_size: batch - 1 })}
                />
                <span className="cleaning-batch-value">{batch}</span>
                <IconButton
                  size="sm"
                  label={t('cleaning.more')}
                  icon={<Plus size={14} />}
                  disabled={batch >= MAX_BATCH}
                  onClick={() => setConfig({ ...config, batch_size: batch + 1 })}
                />
              </div>
              <span className="field-hint">{t('cleaning.batchNote', { count: batch })}</span>
            </div>
            <label className="field-label" htmlFor="cleaning-context">
              {t('cleaning.contextPrompt')}
            </label>
            <textarea
              id="cleaning-context"
              className="cleaning-textarea"
              placeholder={t('cleaning.contextPlaceholder')}
              value={config.context_prompt}
              onChange={(event) => setConfig({ ...config, context_prompt: event.target.value })}
            />
          </div>
        )}
        <div>
          <Button variant="primary" disabled={saving} onClick={() => void save()}>
            {saving ? t('cleaning.saving') : t('cleaning.save')}
          </Button>
        </div>
      </div>
    </SettingRow>
  );
}

// The custom dictionary: every change is saved at once into the stored configuration.
export function DictionarySection({ service }: { service: CleaningService }) {
  const { t } = useTranslation();
  const [entries, setEntries] = useState<DictionaryEntry[]>([]);
  const [word, setWord] = useState('');
  const [correction, setCorrection] = useState('');
  const [editing, setEditing] = useState<number | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [importing, setImporting] = useState(false);
  const [importText, setImportText] = useState('');

  useEffect(() => {
    let live = true;
    void readConfig(service).then((read) => live && setEntries(read.dictionary.map(parseEntry)));
    return () => {
      live = false;
    };
  }, [service]);

  const store = async (next: DictionaryEntry[]) => {
    setEntries(next);
    try {
      const current = await readConfig(service);
      await service.saveConfig({ ...current, dictionary: next.map(entryText) });
      window.dispatchEvent(new Event(CLEANING_CHANGED_EVENT));
    } catch (failure) {
      console.error('Failed to save cleaning config:', failure);
    }
  };

  const submit = () => {
    const outcome = addEntry(entries, word, correction, editing);
    if ('error' in outcome) {
      if (outcome.error === 'duplicate') setError(t('dictionarySettings.duplicateWord'));
      return;
    }
    setError(null);
    setWord('');
    setCorrection('');
    setEditing(null);
    void store(outcome.entries);
  };

  const full = entries.length >= MAX_ENTRIES && editing === null;
  return (
    <Card data-testid="dictionary-settings">
      <div className="setting-row">
        <div className="setting-text">
          <h3 className="setting-title">{t('dictionarySettings.title')}</h3>
          <p className="setting-description">{t('dictionarySettings.description')}</p>
        </div>
        <div className="setting-control">
          <Button size="sm" icon={<Upload size={14} />} onClick={() => setImporting(!importing)}>
            {t('dictionarySettings.bulkImport')}
          </Button>
        </div>
      </div>
      <div className="cleaning-body">
        <div className="dictionary-form">
          <TextField
            label={t('dictionarySettings.word')}
            value={word}
            error={error}
            onChange={(event) => {
              setWord(event.target.value);
              setError(null);
            }}
          />
          <TextField
            label={t('dictionarySettings.correction')}
            value={correction}
            onChange={(event) => setCorrection(event.target.value)}
          />
          <Button disabled={full || !word.trim()} onClick={submit}>
            {editing === null ? t('dictionarySettings.add') : t('dictionarySettings.update')}
          </Button>
        </div>
        {entries.length > APPLIED_ENTRIES && (
          <p className="field-hint">
            {t('dictionarySettings.budgetNote', { count: APPLIED_ENTRIES })}
          </p>
        )}
        {importing && (
          <div className="dictionary-import">
            <textarea
              className="cleaning-textarea"
              aria-label={t('dictionarySettings.bulkImport')}
              placeholder={t('dictionarySettings.importPlaceholder')}
              value={importText}
              onChange={(event) => setImportText(event.target.value)}
            />
            <Button
              size="sm"
              onClick={() => {
                void store(bulkImport(entries, importText));
                setImportText('');
                setImporting(false);
              }}
            >
              {t('dictionarySettings.importAction')}
            </Button>
          </div>
        )}
        {entries.length > 0 && (
          <ul className="dictionary-list">
            {entries.map((entry, index) => (
              <li key={`${entry.word}-${index}`} className="dictionary-entry">
                <span className="dictionary-word">{entry.word}</span>
                {entry.correction && (
                  <span className="dictionary-correction">→ {entry.correction}</span>
                )}
                <span className="dictionary-spacer" />
                <IconButton
                  size="sm"
                  label={t('dictionarySettings.edit')}
                  icon={<Pencil size={14} />}
                  onClick={() => {
                    setEditing(index);
                    setWord(entry.word);
                    setCorrection(entry.correction);
                  }}
                />
                <IconButton
                  size="sm"
                  label={t('dictionarySettings.remove')}
                  icon={<Trash2 size={14} />}
                  onClick={() => void store(entries.filter((_, n) => n !== index))}
                />
              </li>
            ))}
          </ul>
        )}
      </div>
    </Card>
  );
}

// Both sections on the native commands (the end of the transcription tab).
export function CleaningSettings() {
  const service = useMemo(() => createLocalCleaningService(invoke), []);
  return (
    <>
      <CleaningSection service={service} />
      <DictionarySection service={service} />
    </>
  );
}
