export { TelemetryProvider, useTelemetry } from './TelemetryProvider';
export type { TelemetrySettings } from './api';
export { initPageErrors, pageErrors, PageErrorClient } from './pageErrors';
export { scrub, scrubValue } from './scrub';
export { DiagnosticsReporter } from './DiagnosticsReporter';
export { registerTelemetryAuthHooks } from './registrationReport';
export { useRecordingPerfSampler } from './useDiagnosticsReport';
