import { X } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Link } from 'react-router';
import { Button, Card } from '../../../components';
import { filterEntries, personalEntries, putFirst } from './history';
import type { DictationService, DictionaryEntry } from '../service';

// The personal dictionary and the words learned from corrections.
export function DictionaryTab({
  service,
  onCount,
}: {
  service: DictationService;
  onCount: (count: number) => void;
}) {
  const { t, i18n } = useTranslation();
  const [entries, setEntries] = useState<DictionaryEntry[]>([]);
  const [loaded, setLoaded] = useState(false);
  const [failed, setFailed] = useState(false);
  const [word, setWord] = useState('');
  const [filter, setFilter] = useState('');
  // The list as last shown, which an optimistic delete restores on failure.
  const entriesRef = useRef(entries);
  useEffect(() => {
    entriesRef.current = entries;
  }, [entries]);

  useEffect(() => {
    service
      .listDictionary()
      .then((all) => setEntries(all.filter((entry) => !entry.deleted_at)))
      .catch((error: unknown) => {
        console.warn('[dictation] dictionary load failed:', error);
        setFailed(true);
      })
      .finally(() => setLoaded(true));
  }, [service]);

  useEffect(() => {
    if (loaded) onCount(entries.length);
  }, [loaded, entries.length, onCount]);

  const add = useCallback(() => {
    const text = word.trim();
    if (!text) return;
    setWord('');
    service
      .addDictionaryWord(text)
      .then((entry) => {
        if (entry) setEntries((current) => putFirst(current, entry, (e) => e.word));
      })
      .catch((error: unknown) => console.warn('[dictation] add word failed:', error));
  }, [service, word]);

  const remove = (entry: DictionaryEntry) => {
    const before = entriesRef.current;
    setEntries(before.filter((other) => other.id !== entry.id));
    service.deleteDictionaryEntry(entry.id).catch((error: unknown) => {
      console.warn('[dictation] delete entry failed:', error);
      setEntries(before);
    });
  };

  if (!loaded) return <p className="dictation-muted">{t('common.loading')}</p>;
  if (failed && entries.length === 0)
    return <p className="dictation-muted">{t('dictation.cloudUnavailable')}</p>;

  const personal = personalEntries(entries);
  const filtered = filterEntries(personal, filter);
  const learned = entries.filter((entry) => entry.source === 'learned');
  const shortDate = (at: string) =>
    new Date(at).toLocaleDateString(i18n.language, { month: 'short', day: 'numeric' });

  return (
    <div className="dictation-tab-body" data-testid="dictionary-tab">
      <Card className="dictation-card">
        <div className="dictation-card-header">
          <h3>{t('dictation.dictionary.personalTitle')}</h3>
          <span className="dictation-muted" data-testid="dictionary-count">
            {t('dictation.dictionary.wordCount', { count: personal.length })}
          </span>
        </div>
        <div className="dictation-inputs">
          <input
            className="dictation-input"
            value={word}
            placeholder={t('dictation.dictionary.addPlaceholder')}
            aria-label={t('dictation.dictionary.addPlaceholder')}
            onChange={(event) => setWord(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === 'Enter') add();
            }}
            data-testid="dictionary-add"
          />
          <input
            className="dictation-input"
            type="search"
            value={filter}
            placeholder={t('dictation.dictionary.filterPlaceholder')}
            aria-label={t('dictation.dictionary.filterPlaceholder')}
            onChange={(event) => setFilter(event.target.value)}
            data-testid="dictionary-filter"
          />
        </div>
        {filtered.length === 0 ? (
          <p className="dictation-muted" data-testid="dictionary-empty">
            {filter.trim()
              ? t('dictation.dictionary.emptyFilter', { filter: filter.trim() })
              : t('dictation.dictionary.emptyPersonal')}
          </p>
        ) : (
          <ul className="dictation-chips" data-testid="dictionary-chips">
            {filtered.map((entry) => (
              <li
                key={entry.id}
                className="dictation-chip"
                title={entry.replacement ? `→ ${entry.replacement}` : undefined}
                data-testid="dictionary-chip"
              >
                <span>{entry.word}</span>
                <button
                  type="button"
                  className="dictation-chip-remove"
                  aria-label={`${t('common.delete')} ${entry.word}`}
                  onClick={() => remove(entry)}
                >
                  <X size={12} aria-hidden="true" />
                </button>
              </li>
            ))}
          </ul>
        )}
      </Card>
      <Card className="dictation-card">
        <div className="dictation-card-header">
          <h3>{t('dictation.dictionary.learnedTitle')}</h3>
          <span className="dictation-badge">{t('dictation.dictionary.autoBadge')}</span>
        </div>
        {learned.length === 0 ? (
          <p className="dictation-muted">{t('dictation.dictionary.emptyLearned')}</p>
        ) : (
          <ul className="dictation-learned" data-testid="dictionary-learned">
            {learned.map((entry) => (
              <li key={entry.id} className="dictation-learned-row" data-testid="learned-entry">
                <div className="dictation-grow">
                  <div className="dictation-learned-word">
                    {entry.replacement?.trim() ? entry.replacement : entry.word}
                  </div>
                  <div className="dictation-muted">
                    {t('dictation.dictionary.correctedFrom', {
                      word: entry.word,
                      date: shortDate(entry.created_at),
                    })}
                  </div>
                </div>
                <Button size="sm" variant="ghost" onClick={() => remove(entry)}>
                  {t('dictation.dictionary.forget')}
                </Button>
              </li>
            ))}
          </ul>
        )}
      </Card>
      <Link className="dictation-link" to="/settings?tab=dictation">
        {t('dictation.dictionary.settingsLink')}
      </Link>
    </div>
  );
}
