import type { BackendHealth } from './backendHealth';
import { cloud as cloudServices } from './cloud';

export interface RouteContext {
  isPrivate: boolean;
  isSignedIn: boolean;
  isOnline: boolean;
}

type Call<T> = () => Promise<T>;
type HealthMarks = Pick<BackendHealth, 'isHealthy' | 'mark'>;

// Local for a private meeting, a signed-out user or an offline machine; else the cloud call,
// whose failure reaches the caller.
export function routeLocalOrCloud<T>(context: RouteContext, cloud: Call<T>, local: Call<T>) {
  const useLocal = context.isPrivate || !context.isSignedIn || !context.isOnline;
  return useLocal ? local() : cloud();
}

// The cloud call unless the backend is marked unhealthy; its failure marks it so and answers
// the local call instead.
export async function withCloudFallback<T>(
  cloud: Call<T>,
  local: Call<T>,
  operation: string,
  health: HealthMarks = cloudServices().backendHealth,
): Promise<T> {
  if (!health.isHealthy()) return local();
  try {
    const result = await cloud();
    health.mark(true);
    return result;
  } catch (error) {
    console.warn(`[HybridSchool] cloud ${operation} failed, falling back to local:`, error);
    health.mark(false);
    return local();
  }
}

// The local call decides the answer (its failure is the result); the cloud copy follows and
// its failure only marks the backend unhealthy.
export async function withCloudMirror<T>(
  local: Call<T>,
  cloud: Call<unknown>,
  operation: string,
  health: HealthMarks = cloudServices().backendHealth,
): Promise<T> {
  const result = await local();
  try {
    await cloud();
    health.mark(true);
  } catch (error) {
    console.warn(
      `[HybridSchool] cloud ${operation} failed; continuing offline (local already persisted):`,
      error,
    );
    health.mark(false);
  }
  return result;
}
