export { AnalyticsProvider, useAnalyticsOptIn } from './AnalyticsProvider';
export { AnalyticsSection } from './AnalyticsSection';
