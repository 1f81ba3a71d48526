import { useEffect, useMemo, useRef, useSyncExternalStore } from 'react';
import { useTranslation } from 'react-i18next';
import { notify } from '../../components';
import { track } from '../../services/analytics';
import { listen } from '../../services/events';
import { getMeetingServices, localFolderService } from './meetingServices';
import { SidebarLibrary, type LibraryState } from './library';
import { buildSidebarItems, type SidebarItem } from './state';

export interface SidebarLibraryValue extends LibraryState {
  sidebarItems: SidebarItem[];
  library: SidebarLibrary;
  refetchMeetings: () => Promise<void>;
  searchTranscripts: (query: string) => Promise<void>;
  // One callback that saves the meeting page's pending edits; null removes it.
  registerFlushCallback: (callback: (() => Promise<void>) | null) => void;
  // Awaits the stored callback; its failure is logged and swallowed.
  flushPendingSave: () => Promise<void>;
}

// The meeting list, folders and search of the sidebar state, loaded at mount and kept fresh by
// the native events of recording, cloud sync and school folders.
export function useSidebarLibrary(): SidebarLibraryValue {
  const { t } = useTranslation();
  const translate = useRef(t);
  useEffect(() => {
    translate.current = t;
  }, [t]);
  const library = useMemo(
    () =>
      new SidebarLibrary({
        services: getMeetingServices,
        localFolders: localFolderService,
        toast: { success: (text) => notify.success(text), error: (text) => notify.error(text) },
        t: (key, options) => translate.current(key, options),
        track,
        setTimeout: (callback, ms) => window.setTimeout(callback, ms),
        clearTimeout: (handle) => window.clearTimeout(handle as number),
      }),
    [],
  );
  const state = useSyncExternalStore(
    (listener) => library.subscribe(listener),
    () => library.state,
  );

  useEffect(() => {
    void library.start();
    let live = true;
    const subscriptions = [
      listen('recording-started', (e) => live && library.recordingStarted(e.payload)),
      listen('cloud-sync-imported', () => {
        if (live) void library.cloudSyncImported();
      }),
    ];
    for (const s of subscriptions)
      s.catch((error: unknown) =>
        console.warn('[SidebarProvider] Event subscription failed:', error),
      );
    const foldersChanged = () => void library.mergeLocalFolders();
    const folderMeetingsChanged = (event: Event) =>
      void library.folderMeetingsChanged(
        ((event as CustomEvent<unknown>).detail as { folderId?: unknown } | null)?.folderId,
      );
    window.addEventListener('murnavel:folders-changed', foldersChanged);
    window.addEventListener('murnavel:folder-meetings-changed', folderMeetingsChanged);
    return () => {
      live = false;
      library.stop();
      for (const s of subscriptions)
        void s.then(
          (unlisten) => unlisten(),
          () => {},
        );
      window.removeEventListener('murnavel:folders-changed', foldersChanged);
      window.removeEventListener('murnavel:folder-meetings-changed', folderMeetingsChanged);
    };
  }, [library]);

  const flush = useRef<(() => Promise<void>) | null>(null);
  const allNotes = t('sidebar.yourNotes');
  const sidebarItems = useMemo(
    () => buildSidebarItems(state.meetings, allNotes),
    [state.meetings, allNotes],
  );

  return useMemo(
    () => ({
      ...state,
      sidebarItems,
      library,
      refetchMeetings: () => library.refetchMeetings(),
      searchTranscripts: (query: string) => library.searchTranscripts(query),
      registerFlushCallback: (callback) => {
        flush.current = callback;
      },
      flushPendingSave: async () => {
        try {
          await flush.current?.();
        } catch (error) {
          console.error('[SidebarProvider] Flush of pending edits failed:', error);
        }
      },
    }),
    [state, sidebarItems, library],
  );
}
