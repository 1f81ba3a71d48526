// What loads with a page that is itself loaded on first visit; the start-up bundle never
// imports this face, so its styles stay out of the start-up sheet.
export { DictationTab } from './settings/DictationTab';
