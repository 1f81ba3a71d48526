import { cloud } from '../../services/cloud';
import { getTransportMode } from '../../services/transport';
import { nativeNotifications, type NotificationService } from './api';
import { createCloudNotifications } from './cloudApi';

let cloudNotifications: NotificationService | null = null;

// The notification service of the current transport mode: the cloud one while it is "cloud",
// the native one otherwise. Callers fetch it at each use, so a change of mode applies at once.
export function getNotificationService(): NotificationService {
  return getTransportMode() === 'cloud'
    ? (cloudNotifications ??= createCloudNotifications(cloud().cloudClient))
    : nativeNotifications;
}
