export { HomeDashboard } from './HomeDashboard';
export { DashboardUpdates } from './updates/DashboardUpdates';
export * from './format';
export * from './dashboardData';
