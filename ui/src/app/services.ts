import { getMeetingServices } from '../features/meetings';
import {
  createCloudNotifications,
  nativeNotifications,
  type NotificationService,
} from '../features/notifications';
import { getSchoolService } from '../features/school/services';
import { cloud } from '../services/cloud';
import { getTransportMode } from '../services/transport';

let cloudNotifications: NotificationService | null = null;

// The service set of the current transport mode: the hybrid services while it is "cloud", the
// local ones otherwise. Callers fetch it at each use, so a change of mode applies at once.
export function getServices() {
  const { meetings, folders } = getMeetingServices();
  const notifications =
    getTransportMode() === 'cloud'
      ? (cloudNotifications ??= createCloudNotifications(cloud().cloudClient))
      : nativeNotifications;
  return { meetings, folders, notifications, school: getSchoolService() };
}

export type ServiceSet = ReturnType<typeof getServices>;
