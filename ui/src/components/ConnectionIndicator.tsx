import type { ConnectionStatus } from '../services/events';

// A dot, green while connected, with the status word.
export function ConnectionIndicator({
  label,
  status,
}: {
  label: string;
  status: ConnectionStatus;
}) {
  return (
    <p className="connection">
      <span className="connection-dot" data-status={status} aria-hidden="true" />
      <span>{label}:</span>
      <span data-testid="connection-status">{status}</span>
    </p>
  );
}
