import { cloud } from '../../services/cloud';
import { invoke } from '../../services/ipc';
import { getTransportMode } from '../../services/transport';
import { getNotificationService } from '../notifications';
import { LocalSchoolService } from './api';
import { CloudSchoolService } from './sync/cloudApi';
import { HybridSchool } from './sync/hybrid';
import type { SchoolService } from './types';

let made: { local: LocalSchoolService; hybrid: HybridSchool } | null = null;

function services() {
  if (!made) {
    const local = new LocalSchoolService(invoke);
    const client = cloud().cloudClient;
    const remote = new CloudSchoolService((path, options) => client.request(path, options), local);
    made = { local, hybrid: new HybridSchool(local, remote, cloud().backendHealth) };
  }
  return made;
}

// The school service of the current transport mode, read afresh at every call.
export function getSchoolService(): SchoolService {
  return getTransportMode() === 'cloud' ? services().hybrid : services().local;
}

export const localSchoolService = (): LocalSchoolService => services().local;

// What school mode reaches of the current transport mode, read afresh at every call: its own
// service and the notifications that announce a class.
export function getServices() {
  return { school: getSchoolService(), notifications: getNotificationService() };
}
