export { StartupCheck, StartupScreen } from './StartupCheck';
export * from './startupCheck';
