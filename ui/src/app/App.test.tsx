// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type * as EventsModule from '../services/events';
import type { EventSocket } from '../services/events';
import { App } from './App';
import { createI18n, type LanguageEnvironment } from '../session/i18n';

const fakes = vi.hoisted(() => ({
  sockets: [] as Array<EventSocket & { sent: string[]; url: string }>,
  invoke: null as null | ((command: string, args?: unknown) => Promise<unknown>),
}));

vi.mock('../services/ipc', () => ({
  invoke: (command: string, args?: unknown) => fakes.invoke!(command, args),
}));

// The start-up check has its own tests; here the frame opens at once.
vi.mock('../features/startup', () => ({
  StartupCheck: ({ children }: { children: React.ReactNode }) => children,
}));

vi.mock('../services/events', async (importOriginal) => {
  const actual = await importOriginal<typeof EventsModule>();
  const bridge = new actual.EventBridge({
    createSocket: (url) => {
      const socket = {
        url,
        sent: [] as string[],
        send(data: string) {
          this.sent.push(data);
        },
        close() {},
        onopen: null,
        onclose: null,
        onerror: null,
        onmessage: null,
      };
      fakes.sockets.push(socket);
      return socket;
    },
    url: () => 'ws://127.0.0.1:1/events?window=main',
    setTimeout: () => 0,
    clearTimeout: () => {},
    reconnectDelaysMs: [1000],
  });
  return { ...actual, events: bridge, listen: bridge.listen.bind(bridge) };
});

const english: LanguageEnvironment = {
  storedLanguage: () => 'en',
  storeLanguage: () => {},
  browserLanguage: () => 'en',
  setDocumentLanguage: () => {},
};

beforeEach(() => {
  fakes.invoke = (command) => {
    const answers: Record<string, unknown> = {
      'plugin:app|name': 'Murnavel',
      'plugin:app|version': '0.1.0',
    };
    return command in answers ? Promise.resolve(answers[command]) : Promise.reject(`no ${command}`);
  };
});

afterEach(cleanup);

describe('the frame', () => {
  it('shows the dashboard at "/" and the native name and version in the About dialog', async () => {
    render(<App i18n={createI18n(english)} />);
    // A busy machine may take more than the default second for the first render.
    await screen.findByTestId('home-dashboard', {}, { timeout: 10_000 });
    fireEvent.click(screen.getByTestId('nav-about'));
    const version = await screen.findByTestId('about-version');
    await waitFor(() => expect(version.textContent).toContain('0.1.0'));
    expect(screen.getByText('Murnavel', { selector: '.about-name' })).toBeTruthy();
  });
});
