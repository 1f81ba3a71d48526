import { currentWindowLabel } from './windowLabel';

export type InvokeArgs = Record<string, unknown>;
export type Invoke = (command: string, args?: InvokeArgs) => Promise<unknown>;

export interface IpcDeps {
  fetch: typeof fetch;
  windowLabel: () => string;
}

const defaultDeps = (): IpcDeps => ({
  fetch: (input, init) => fetch(input, init),
  windowLabel: currentWindowLabel,
});

function transportError(cause: string): string {
  return `IPC transport error: ${cause}`;
}

function causeOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

// Calls a native command over the loopback transport. Resolves with the command's JSON result
// (null for a command without one); rejects with a string: the command's own rejection text,
// or "IPC transport error: <cause>" when the call did not reach it.
export function createInvoke(deps: IpcDeps = defaultDeps()): Invoke {
  return async (command, args = {}) => {
    let response: Response;
    let text: string;
    try {
      response = await deps.fetch(`/ipc/${encodeURIComponent(command)}`, {
        method: 'POST',
        credentials: 'same-origin',
        headers: {
          'Content-Type': 'application/json',
          'X-Murnavel-Window': deps.windowLabel(),
        },
        body: JSON.stringify(args),
      });
      text = await response.text();
    } catch (error) {
      throw transportError(causeOf(error));
    }

    if (response.status === 200) {
      if (text === '') return null;
      try {
        return JSON.parse(text) as unknown;
      } catch {
        throw transportError('response is not JSON');
      }
    }
    if (response.status === 400) {
      throw rejectionText(text);
    }
    throw transportError(String(response.status));
  };
}

// A rejection arrives as a JSON string; anything else is passed on as the raw text so the
// caller still sees what the native side said.
function rejectionText(body: string): string {
  try {
    const parsed: unknown = JSON.parse(body);
    if (typeof parsed === 'string') return parsed;
  } catch {
    // not JSON: fall through
  }
  return body;
}

export const invoke: Invoke = createInvoke();
