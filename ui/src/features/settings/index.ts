// The settings page (loaded on first visit, by its own path): a tab list on the left, each tab a
// column of the features' cards.
export { selectTab, type TabVisibility } from './tabs';
