import type { RequestOptions } from '../../services/cloudClient';
import { createNativeSystemPrompt } from './api';

// The meeting-questions system prompt operations the settings tab uses.
export interface SystemPromptService {
  getSystemPrompt(): Promise<string>;
  saveSystemPrompt(prompt: string): Promise<void>;
  // Answers the default text now in force.
  resetSystemPrompt(): Promise<string>;
}

export interface BackendClient {
  request<T = unknown>(path: string, options?: RequestOptions): Promise<T | undefined>;
}

type NativeSystemPrompt = ReturnType<typeof createNativeSystemPrompt>;

const PATH = '/rag/system-prompt';

function promptField(answer: unknown): string {
  if (typeof answer === 'object' && answer !== null) {
    const prompt = (answer as Record<string, unknown>)['prompt'];
    if (typeof prompt === 'string') return prompt;
  }
  throw new Error('backend answer has no prompt');
}

// The backend first; on any backend failure a warning and the native commands.
export function createHybridSystemPromptService(
  backend: BackendClient,
  native: NativeSystemPrompt = createNativeSystemPrompt(),
  log: Pick<Console, 'warn'> = console,
): SystemPromptService {
  const fallback = async <T>(
    operation: string,
    remote: () => Promise<T>,
    local: () => Promise<T>,
  ) => {
    try {
      return await remote();
    } catch (error) {
      log.warn(
        `[HybridRagService] ${operation} system prompt via backend failed, using local:`,
        error,
      );
      return local();
    }
  };
  return {
    getSystemPrompt: () =>
      fallback('get', async () => promptField(await backend.request(PATH)), native.get),
    saveSystemPrompt: (prompt) =>
      fallback(
        'save',
        async () => {
          await backend.request(PATH, { method: 'PUT', body: { prompt } });
        },
        () => native.save(prompt),
      ),
    resetSystemPrompt: () =>
      fallback(
        'reset',
        async () => promptField(await backend.request(PATH, { method: 'DELETE' })),
        native.reset,
      ),
  };
}
