// Folders of meetings: the picker shown beside a meeting (sidebar rows, home rows, the meeting
// page) and the create/edit dialog. The state and operations live in the sidebar state.
export { ColourChoice, FolderDialog, type FolderDialogProps } from './FolderDialog';
export { FolderAssignmentControl } from './FolderAssignmentControl';
import './folders.css';
