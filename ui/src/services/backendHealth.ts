export interface BackendHealthDeps {
  baseUrl: string;
  fetch: typeof fetch;
  now: () => number;
}

export const HEALTH_CACHE_MS = 30_000;
export const HEALTH_TIMEOUT_MS = 5_000;

// Whether the backend answers: a flag (reachable until a check says otherwise) and the time of
// the last check or mark. A check within 30 s of the last one answers the flag unsent.
// Lifetime: one per page. Thread-safety: the page's thread only; the last mark wins.
export class BackendHealth {
  private readonly deps: BackendHealthDeps;
  private healthy = true;
  private lastCheckAt = 0;

  constructor(deps: BackendHealthDeps) {
    this.deps = { ...deps, baseUrl: deps.baseUrl.replace(/\/$/, '') };
  }

  isHealthy(): boolean {
    return this.healthy;
  }

  mark(healthy: boolean): void {
    this.healthy = healthy;
    this.lastCheckAt = this.deps.now();
  }

  // GET <backend>/health without credentials; 2xx is healthy, anything else (a failure, a
  // time-out after 5 s) unhealthy. Never rejects.
  async check(force = false): Promise<boolean> {
    if (!force && this.deps.now() - this.lastCheckAt < HEALTH_CACHE_MS) return this.healthy;
    this.lastCheckAt = this.deps.now();

    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort(), HEALTH_TIMEOUT_MS);
    let healthy: boolean;
    try {
      const response = await this.deps.fetch(`${this.deps.baseUrl}/health`, {
        method: 'GET',
        signal: controller.signal,
      });
      healthy = response.status >= 200 && response.status <= 299;
    } catch {
      healthy = false;
    } finally {
      clearTimeout(timer);
    }
    this.healthy = healthy;
    return healthy;
  }
}
