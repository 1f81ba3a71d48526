import { PROMPT_SERVICE_NAME } from '../../session/auth/controller';
import { registerAuthHooks } from '../../session/auth/hooks';
import { telemetryCommands } from './api';

// A failed registration with the prompt service reaches telemetry (queued only with consent).
export function registerTelemetryAuthHooks(): void {
  registerAuthHooks({
    reportRegistrationFailure: (status, detail, user) => {
      telemetryCommands()
        .trackError({
          errorType: 'block_user_registration_failed',
          message: `${PROMPT_SERVICE_NAME} users.register failed: ${detail}`,
          component: 'AuthContext',
          errorCode: status === undefined ? 'network' : String(status),
          context: { block: PROMPT_SERVICE_NAME, userUniqueId: user.uniqueId },
        })
        .catch(() => undefined);
    },
  });
}
