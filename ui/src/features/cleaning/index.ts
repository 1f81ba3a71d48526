export * from './services';
export * from './api';
export * from './dictionary';
export {
  CLEANING_CHANGED_EVENT,
  CleaningSection,
  CleaningSettings,
  DictionarySection,
} from './CleaningSettings';
