export { Analytics, AnalyticsFacade, APP_VERSION } from './Analytics';
export { AnalyticsProvider, useAnalyticsOptIn } from './AnalyticsProvider';
export { AnalyticsSection } from './AnalyticsSection';
export { getDeviceInfo } from './deviceInfo';
