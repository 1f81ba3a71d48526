export {
  createPreferences,
  EDUCATION_LEVELS,
  LANGUAGE_CHANGED_EVENT,
  type EducationLevel,
  type Preferences,
} from './api';
