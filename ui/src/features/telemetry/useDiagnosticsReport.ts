import { useEffect, useRef } from 'react';
import { cloud, routingRecord } from '../../services/cloud';
import { invoke } from '../../services/ipc';
import { load } from '../../services/store';
import { getProcessStats } from './api';
import { pageErrors } from './pageErrors';
import {
  recordingPerf,
  sendDiagnosticsReport,
  type ProcessStats,
  type ReportDeps,
} from './diagnosticsReport';

export const SAMPLE_INTERVAL_MS = 30_000;

export function reportDeps(): ReportDeps {
  return {
    invoke,
    openStore: (name) => load(name),
    routing: () => routingRecord.snapshot(),
    put: (path, body) => cloud().cloudClient.request(path, { method: 'PUT', body }),
    setTag: (key, value) => pageErrors().setTag(key, value),
    setContext: (key, value) => pageErrors().setContext(key, value),
    newId: () => crypto.randomUUID(),
  };
}

// Sends the report whenever a signed-in user is online: after a restore, a sign-in and when
// the connection returns.
export function useSignedInReport(userId: string | null) {
  useEffect(() => {
    if (!userId) return;
    const send = () => {
      if (navigator.onLine) void sendDiagnosticsReport(reportDeps());
    };
    send();
    window.addEventListener('online', send);
    return () => window.removeEventListener('online', send);
  }, [userId]);
}

// Samples the process every 30 s while `recording`; at its end sends the report with the
// recording's performance when a sample was taken. Its holder comes with recording.
export function useRecordingPerfSampler(recording: boolean) {
  const samples = useRef<ProcessStats[]>([]);
  useEffect(() => {
    if (!recording) return;
    samples.current = [];
    const timer = setInterval(() => {
      (getProcessStats() as Promise<ProcessStats>).then(
        (sample) => samples.current.push(sample),
        () => undefined,
      );
    }, SAMPLE_INTERVAL_MS);
    return () => {
      clearInterval(timer);
      if (samples.current.length > 0) {
        void sendDiagnosticsReport(reportDeps(), {
          last_recording_perf: recordingPerf(samples.current),
        });
      }
    };
  }, [recording]);
}
