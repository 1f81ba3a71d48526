import { Search, X } from 'lucide-react';
import { useEffect, useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { IconButton, Spinner } from '../../components';
import { getMeetingServices, type SidebarMeeting as MeetingListItem } from '../library';
import { mergeSearchResults, type SearchHit } from './format';
import { useOpenMeeting } from './useOpenMeeting';

// The search field of the page: titles at once, transcript hits as the native search answers.
export function DashboardSearch({ meetings }: { meetings: MeetingListItem[] }) {
  const { t } = useTranslation();
  const open = useOpenMeeting();
  const [query, setQuery] = useState('');
  const [hits, setHits] = useState<SearchHit[]>([]);
  const [searching, setSearching] = useState(false);
  const [focused, setFocused] = useState(false);

  useEffect(() => {
    if (query.trim() === '') return;
    let live = true;
    getMeetingServices()
      .meetings.searchTranscripts(query)
      .then(
        (found) => live && setHits(found),
        (error: unknown) => console.error('Search failed:', error),
      )
      .finally(() => live && setSearching(false));
    // Only the latest query's hits are shown.
    return () => {
      live = false;
    };
  }, [query]);

  const results = useMemo(() => mergeSearchResults(query, hits, meetings), [query, hits, meetings]);
  const choose = (hit: SearchHit) => {
    open(hit);
    setQuery('');
    setFocused(false);
  };
  return (
    <div
      className="dashboard-search"
      onFocus={() => setFocused(true)}
      onBlur={(event) => {
        if (!event.currentTarget.contains(event.relatedTarget as Node | null)) setFocused(false);
      }}
    >
      <Search size={14} className="dashboard-search-icon" aria-hidden="true" />
      <input
        className="dashboard-search-input"
        value={query}
        placeholder={t('sidebar.search')}
        aria-label={t('sidebar.search')}
        onChange={(event) => {
          setQuery(event.target.value);
          if (event.target.value.trim() !== '') setSearching(true);
        }}
        data-testid="dashboard-search"
      />
      {searching && <Spinner label={t('common.loading')} />}
      {query !== '' && (
        <IconButton
          size="sm"
          label={t('common.clear')}
          icon={<X size={14} />}
          onClick={() => setQuery('')}
        />
      )}
      {focused && query !== '' && results.length > 0 && (
        <ul
          className="dashboard-search-results menu"
          role="listbox"
          aria-label={t('sidebar.search')}
        >
          {results.map((hit) => (
            <li key={hit.id}>
              <button
                type="button"
                role="option"
                aria-selected={false}
                className="dashboard-search-hit"
                onClick={() => choose(hit)}
              >
                <strong>{hit.title}</strong>
                {hit.matchContext && <span className="dashboard-clamp">{hit.matchContext}</span>}
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
