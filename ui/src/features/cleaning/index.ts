export * from './services';
export * from './dictionary';
export {
  CLEANING_CHANGED_EVENT,
  CleaningSection,
  CleaningSettings,
  DictionarySection,
} from './CleaningSettings';
