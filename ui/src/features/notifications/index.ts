export { nativeNotifications, type NotificationService } from './api';
export { NotificationBell } from './NotificationBell';
export { NotificationSettingsCards } from './NotificationSettingsCards';
export { BriefingCacheContext } from './openEntry';
export type { NotificationRecord, NotificationSettings } from './types';
export { createCloudNotifications } from './cloudApi';
export { getNotificationService } from './service';
