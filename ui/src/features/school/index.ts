// School mode: classes and their timetable, the week view and schedule import, class alarms and
// the recording a class start begins, its onboarding, settings tab and cloud sync.
export {
  SchoolModeProvider,
  useOptionalSchoolMode,
  useSchoolMode,
  type SchoolModeValue,
} from './SchoolModeProvider';
export { SchoolOnboardingWizard } from './onboarding/SchoolOnboardingWizard';
export { SchoolRecordingBridge } from './SchoolRecordingBridge';
export { SchoolTab } from './SchoolTab';
export { installSchoolSync } from './sync/syncDriver';
