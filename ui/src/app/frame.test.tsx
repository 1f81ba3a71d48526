// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import type { ReactNode } from 'react';
import { I18nextProvider } from 'react-i18next';
import { MemoryRouter, useLocation } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DragStrip } from './DragStrip';
import { createI18n } from '../session/i18n';
import {
  RecordingStateContext,
  type RecordingStateValue,
} from '../session/recording/RecordingState';
import { RECORDING_START_DELAY_MS, SidebarProvider, useSidebar } from '../features/library';
import { ThemeProvider, useTheme, type ThemeEnvironment } from '../session/theme/ThemeProvider';

const notices = vi.hoisted(() => [] as Array<[string, string | undefined]>);
vi.mock('../components', async (importOriginal) => ({
  ...(await importOriginal<object>()),
  notify: { error: (title: string, description?: string) => notices.push([title, description]) },
}));

const calls = vi.hoisted(() => [] as string[]);
vi.mock('../services/ipc', () => ({
  invoke: async (command: string) => {
    calls.push(command);
    return null;
  },
}));

const i18n = createI18n({
  storedLanguage: () => 'en',
  storeLanguage: () => {},
  browserLanguage: () => 'en',
  setDocumentLanguage: () => {},
});

beforeEach(() => {
  notices.length = 0;
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  delete window.handleRecordingStart;
});

describe('the drag strip', () => {
  it('starts a window move on a primary-button press only', () => {
    calls.length = 0;
    render(<DragStrip />);
    fireEvent.mouseDown(screen.getByTestId('drag-strip'), { button: 2 });
    expect(calls).toEqual([]);
    fireEvent.mouseDown(screen.getByTestId('drag-strip'), { button: 0 });
    expect(calls).toEqual(['plugin:window|start_dragging']);
  });
});

describe('the theme provider', () => {
  function fakeEnvironment(stored: string | null, dark: boolean) {
    const listeners = new Set<() => void>();
    const items = new Map<string, string>(stored === null ? [] : [['murnavel-theme', stored]]);
    const media = {
      matches: dark,
      addEventListener: (_: string, listener: () => void) => void listeners.add(listener),
      removeEventListener: (_: string, listener: () => void) => void listeners.delete(listener),
    };
    const root = document.createElement('html');
    const environment = {
      storage: {
        getItem: (key: string) => items.get(key) ?? null,
        setItem: (key: string, value: string) => void items.set(key, value),
      },
      media,
      root,
    } as unknown as ThemeEnvironment;
    const flip = (next: boolean) => {
      media.matches = next;
      for (const listener of listeners) listener();
    };
    return { environment, items, root, flip };
  }

  function Probe() {
    const { theme, resolvedTheme, toggleTheme } = useTheme();
    return (
      <button type="button" onClick={toggleTheme}>
        {theme}/{resolvedTheme}
      </button>
    );
  }

  it('follows the system live while "system" is chosen, and stores a toggle', () => {
    const { environment, items, root, flip } = fakeEnvironment('system', false);
    render(
      <ThemeProvider environment={environment}>
        <Probe />
      </ThemeProvider>,
    );
    expect(screen.getByRole('button').textContent).toBe('system/light');
    act(() => flip(true));
    expect(screen.getByRole('button').textContent).toBe('system/dark');
    expect(root.classList.contains('dark')).toBe(true);
    fireEvent.click(screen.getByRole('button'));
    expect(screen.getByRole('button').textContent).toBe('light/light');
    expect(items.get('murnavel-theme')).toBe('light');
    expect(root.classList.contains('dark')).toBe(false);
  });

  it('fails outside its provider', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => render(<Probe />)).toThrow('useTheme must be used within ThemeProvider');
  });
});

describe('the record button', () => {
  const recording = {
    hasActiveRecording: false,
    stopRecording: vi.fn(async () => {}),
    isPreparingModel: false,
    isRecordingDisabled: false,
  } as unknown as RecordingStateValue;

  function Press() {
    const { handleRecordingToggle } = useSidebar();
    const { pathname } = useLocation();
    return (
      <button type="button" onClick={handleRecordingToggle}>
        {pathname}
      </button>
    );
  }

  function Frame({ children }: { children: ReactNode }) {
    return (
      <I18nextProvider i18n={i18n}>
        <MemoryRouter initialEntries={['/settings']}>
          <RecordingStateContext.Provider value={recording}>
            <SidebarProvider>{children}</SidebarProvider>
          </RecordingStateContext.Provider>
        </MemoryRouter>
      </I18nextProvider>
    );
  }

  it('lands on "/" and starts the recording flow 150 ms later', () => {
    vi.useFakeTimers();
    const start = vi.fn();
    window.handleRecordingStart = start;
    render(
      <Frame>
        <Press />
      </Frame>,
    );
    fireEvent.click(screen.getByRole('button'));
    expect(screen.getByRole('button').textContent).toBe('/');
    act(() => vi.advanceTimersByTime(RECORDING_START_DELAY_MS - 1));
    expect(start).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(1));
    expect(start).toHaveBeenCalledTimes(1);
  });

  it('says so when the recording bridge is not there', () => {
    vi.useFakeTimers();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    render(
      <Frame>
        <Press />
      </Frame>,
    );
    fireEvent.click(screen.getByRole('button'));
    act(() => vi.advanceTimersByTime(RECORDING_START_DELAY_MS));
    expect(notices).toEqual([['Could not start recording', 'Please try again.']]);
  });
});
