export type RouteKind = 'transcription' | 'summary';
export type Route = 'local' | 'cloud';

export interface RouteDecision {
  route: Route;
  reason: string;
}

// The form the diagnostics snapshot reads.
export interface RoutingSnapshot {
  private_toggle: boolean;
  last_transcription: RouteDecision | null;
  last_summary: RouteDecision | null;
  cloud_fallbacks: Record<RouteKind, number>;
}

// The page's record of routing decisions: the last route per kind, the count of local
// fallbacks after cloud failures, and the privacy toggle. Thread-safety: page thread only.
export class RoutingRecord {
  private readonly last: Record<RouteKind, RouteDecision | null> = {
    transcription: null,
    summary: null,
  };
  private readonly fallbacks: Record<RouteKind, number> = { transcription: 0, summary: 0 };
  private privateToggle = false;

  recordRoute(kind: RouteKind, route: Route, reason: string): void {
    this.last[kind] = { route, reason };
  }

  countFallback(kind: RouteKind): void {
    this.fallbacks[kind] += 1;
  }

  setPrivateToggle(on: boolean): void {
    this.privateToggle = on;
  }

  snapshot(): RoutingSnapshot {
    return {
      private_toggle: this.privateToggle,
      last_transcription: this.last.transcription,
      last_summary: this.last.summary,
      cloud_fallbacks: { ...this.fallbacks },
    };
  }
}
