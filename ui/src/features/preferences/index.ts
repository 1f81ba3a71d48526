export {
  createPreferences,
  EDUCATION_LEVELS,
  LANGUAGE_CHANGED_EVENT,
  type EducationLevel,
  type Preferences,
} from './api';
export { PreferenceSettings } from './PreferenceSettings';
export * from './preferenceSettings';
