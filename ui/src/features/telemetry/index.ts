export { TelemetryProvider, useTelemetry, type TelemetrySettings } from './TelemetryProvider';
export { initPageErrors, pageErrors, PageErrorClient } from './pageErrors';
export { scrub, scrubValue } from './scrub';
export { DiagnosticsReporter } from './DiagnosticsReporter';
export { registerTelemetryAuthHooks } from './registrationReport';
export { SystemDiagnosticsDialog } from './SystemDiagnosticsDialog';
export type { CheckDeps } from './diagnosticsChecks';
export { useRecordingPerfSampler } from './useDiagnosticsReport';
