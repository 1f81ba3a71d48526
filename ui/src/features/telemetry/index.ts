export { TelemetryProvider, useTelemetry, type TelemetrySettings } from './TelemetryProvider';
export { initPageErrors, pageErrors, PageErrorClient } from './pageErrors';
export { scrub, scrubValue } from './scrub';
