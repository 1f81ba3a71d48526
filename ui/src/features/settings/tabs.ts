import type { ComponentType } from 'react';

// Who sees a tab: everyone, developers only (role id "2"), or only while dictation is visible.
export type TabVisibility = 'always' | 'developer' | 'dictation';

// One tab of the settings page. Features add theirs to SETTINGS_TABS in its fixed order.
export interface SettingsTab {
  id: string;
  labelKey: string;
  visibility: TabVisibility;
  content: ComponentType;
}

export interface TabContext {
  isDeveloper: boolean;
  // Null while the dictation state has not loaded.
  dictationVisible: boolean | null;
}

export const DEFAULT_TAB = 'general';

export function isTabShown(tab: Pick<SettingsTab, 'visibility'>, context: TabContext): boolean {
  switch (tab.visibility) {
    case 'always':
      return true;
    case 'developer':
      return context.isDeveloper;
    case 'dictation':
      return context.dictationVisible !== false;
  }
}

// The tab to show for a requested id: it when it names a shown tab, else "general".
export function selectTab(
  requested: string | null,
  tabs: ReadonlyArray<Pick<SettingsTab, 'id' | 'visibility'>>,
  context: TabContext,
): string {
  const tab = tabs.find((candidate) => candidate.id === requested);
  return tab && isTabShown(tab, context) ? tab.id : DEFAULT_TAB;
}
