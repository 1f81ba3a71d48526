export { HomeDashboard, DashboardUpdates } from './HomeDashboard';
export * from './format';
export * from './dashboardData';
