import { useAuth } from '../../session/auth/AuthContext';
import { useSignedInReport } from './useDiagnosticsReport';

// Sends the diagnostics report for the signed-in user (see useSignedInReport).
export function DiagnosticsReporter() {
  const { user } = useAuth();
  useSignedInReport(user?.id ?? null);
  return null;
}
