// @vitest-environment jsdom
import { cleanup, render, screen } from '@testing-library/react';
import { afterEach, expect, it, vi } from 'vitest';
import { TooltipProvider } from '../../../components';

vi.mock('../../../services/ipc', () => ({
  invoke: async (command: string) =>
    command === 'parakeet_get_available_models'
      ? [{ name: 'parakeet-tdt-0.6b-v3-int8', size_mb: 1234 }]
      : null,
}));
vi.mock('../../../services/events', () => ({ listen: async () => () => undefined }));

const { EngineDialog } = await import('./EngineDialog');

afterEach(cleanup);
vi.setConfig({ testTimeout: 20_000 });

it('shows the catalogue size of the model it installs', async () => {
  render(
    <TooltipProvider>
      <EngineDialog open onClose={() => undefined} />
    </TooltipProvider>,
  );
  expect(
    await screen.findByText(
      'Download size: ~1.2GB • Runs locally for privacy',
      {},
      { timeout: 10_000 },
    ),
  ).toBeTruthy();
});
