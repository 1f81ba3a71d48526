// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type * as EventsModule from '../services/events';
import type { EventSocket } from '../services/events';
import { App } from './App';
import { createI18n, type LanguageEnvironment } from './i18n';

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

function socket() {
  const found = fakes.sockets[0];
  if (!found) throw new Error('no event socket');
  return found;
}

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

describe('first page', () => {
  it('shows the name and version from the native side, the connection and test events', async () => {
    render(<App i18n={createI18n(english)} />);

    // A busy machine may take more than the default second for the first render.
    expect(await screen.findByText('0.1.0', {}, { timeout: 10_000 })).toHaveProperty(
      'dataset.testid',
      'app-version',
    );
    expect(screen.getByTestId('app-name').textContent).toBe('Murnavel');
    expect(screen.getByTestId('connection-status').textContent).toBe('disconnected');

    act(() => socket().onopen?.(new Event('open')));
    expect(screen.getByTestId('connection-status').textContent).toBe('connected');
    expect(socket().sent.map((data) => JSON.parse(data))).toContainEqual({
      type: 'subscribe',
      event: 'murnavel-test-event',
    });

    act(() => {
      for (const [id, payload] of [
        [1, { n: 1 }],
        [2, 'two'],
      ] as const) {
        const data = JSON.stringify({ type: 'event', event: 'murnavel-test-event', id, payload });
        socket().onmessage?.(new MessageEvent('message', { data }));
      }
    });
    const items = screen.getByTestId('events').querySelectorAll('li');
    expect([...items].map((item) => item.textContent)).toEqual(['{"n":1}', '"two"']);

    act(() => socket().onclose?.(new Event('close') as CloseEvent));
    expect(screen.getByTestId('connection-status').textContent).toBe('disconnected');
  });

  it('ping shows the version answer, or the rejection text', async () => {
    render(<App i18n={createI18n(english)} />);
    fireEvent.click(screen.getByTestId('ping'));
    await waitFor(() => expect(screen.getByTestId('ping-result').textContent).toBe('0.1.0'));

    fakes.invoke = () => Promise.reject('Command plugin:app|version not allowed by ACL');
    fireEvent.click(screen.getByTestId('ping'));
    await waitFor(() =>
      expect(screen.getByTestId('ping-result').textContent).toBe(
        'Command plugin:app|version not allowed by ACL',
      ),
    );
  });

  it('shows why the name could not be read', async () => {
    fakes.invoke = () => Promise.reject('IPC transport error: 401');
    render(<App i18n={createI18n(english)} />);
    // Signed out, the sign-in dialog covers the frame: the alert is there, hidden from readers.
    expect((await screen.findByRole('alert', { hidden: true })).textContent).toBe(
      'IPC transport error: 401',
    );
  });
});
