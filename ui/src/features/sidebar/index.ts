// The sidebar's meeting list: search, the folder tree and the rows with their menus.
export { MeetingList } from './MeetingList';
