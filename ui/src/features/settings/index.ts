// The settings page: a tab list on the left, each tab a column of the features' cards.
export { SettingsPage } from './SettingsPage';
export { selectTab, type TabVisibility } from './tabs';
