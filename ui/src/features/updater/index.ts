export { getUpdateChannel, setUpdateChannel } from './api';
export { UpdateChecker } from './UpdateChecker';
