// The meeting library: the meetings and folders the user keeps (their records and the local,
// cloud and hybrid services) and the sidebar's state holder with the list, folders and search.
export * from './records';
export * from './services';
export * from './state';
export { getMeetingServices, localFolderService, localMeetingService } from './meetingServices';
export { matchCount } from './latestSearch';
export {
  clampSidebarWidth,
  HOME_MARKER,
  RAIL_WIDTH,
  recordButtonState,
  RECORDING_START_DELAY_MS,
  SidebarProvider,
  useSidebar,
  type CurrentMeeting,
  type SidebarValue,
} from './SidebarProvider';
