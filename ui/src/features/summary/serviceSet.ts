import { toast } from 'sonner';
import { cloud, routingRecord } from '../../services/cloud';
import { isCloudEdition } from '../../services/edition';
import { invoke } from '../../services/ipc';
import { getTransportMode, isCloudAvailable, transport } from '../../services/transport';
import { createLocalSummaryService } from './api';
import { createCloudSummaryService, createHybridSummaryService } from './services';
import type { SummaryService } from './types';

export type Translate = (key: string, options?: Record<string, unknown>) => string;

// The page's translation, set by the poller's host; keys stand until then.
let translate: Translate = (key) => key;
export function setSummaryTranslator(t: Translate): void {
  translate = t;
}

let made: { local: SummaryService; hybrid: SummaryService } | null = null;

function services() {
  if (!made) {
    const local = createLocalSummaryService(invoke);
    made = {
      local,
      hybrid: createHybridSummaryService({
        local,
        cloud: createCloudSummaryService(cloud().cloudClient),
        isMeetingPrivate: (id) => transport.isMeetingPrivate(id),
        isCloudAvailable,
        isCloudEdition,
        routing: routingRecord,
        notifyLocalFallback: () =>
          toast.info(translate('summary.localFallback'), {
            id: 'summary-local-fallback',
            description: translate('summary.localFallbackDesc'),
          }),
      }),
    };
  }
  return made;
}

// The summary service on native commands, whatever the transport mode.
export const localSummaryService = (): SummaryService => services().local;

// The summary service of the current transport mode, read afresh at every call.
export const currentSummaryService = (): SummaryService =>
  getTransportMode() === 'cloud' ? services().hybrid : services().local;

// The meeting page's service: native commands in this edition, the transport's choice in the
// cloud edition.
export const pageSummaryService = (): SummaryService =>
  isCloudEdition ? currentSummaryService() : localSummaryService();
