// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { I18nextProvider } from 'react-i18next';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createI18n } from '../../../session/i18n';
import { TooltipProvider } from '../../../components';

vi.mock('../../../services/ipc', () => ({ invoke: async () => null }));

import { MeetingMenu, RenameDialog } from './MeetingActions';

const i18n = createI18n({
  storedLanguage: () => 'en',
  storeLanguage: () => {},
  browserLanguage: () => 'en',
  setDocumentLanguage: () => {},
});

const wrap = (node: React.ReactNode) =>
  render(
    <I18nextProvider i18n={i18n}>
      <TooltipProvider>{node}</TooltipProvider>
    </I18nextProvider>,
  );

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function openMenu() {
  wrap(<MeetingMenu title="Standup" onRename={() => {}} onDelete={() => {}} />);
  const trigger = screen.getByRole('button', { name: 'Meeting actions: Standup' });
  fireEvent.pointerDown(trigger, { button: 0, pointerType: 'mouse' });
  fireEvent.click(trigger);
  return () => screen.queryByRole('menu');
}

// The menu's leave delay is 200 ms and the title's select delay 50 ms.
describe('meeting menu', () => {
  it('closes once the pointer has been away for the delay', () => {
    const menu = openMenu();
    expect(menu()).not.toBeNull();
    fireEvent.mouseLeave(menu()!);
    act(() => vi.advanceTimersByTime(199));
    expect(menu()).not.toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(menu()).toBeNull();
  });

  it('stays open when the pointer comes back within the delay', () => {
    const menu = openMenu();
    fireEvent.mouseLeave(menu()!);
    act(() => vi.advanceTimersByTime(150));
    fireEvent.mouseEnter(menu()!);
    act(() => vi.advanceTimersByTime(1000));
    expect(menu()).not.toBeNull();
    fireEvent.mouseLeave(menu()!);
    act(() => vi.advanceTimersByTime(200));
    expect(menu()).toBeNull();
  });
});

describe('rename dialog', () => {
  it('focuses and selects the current title after the delay', () => {
    const meeting = { id: 'm-1', title: 'Weekly standup' };
    wrap(<RenameDialog meeting={meeting} onClose={() => {}} onSaved={() => {}} />);
    const field = screen.getByPlaceholderText('Enter note title') as HTMLTextAreaElement;
    expect(field.value).toBe('Weekly standup');
    act(() => vi.advanceTimersByTime(49));
    expect(field.selectionEnd - field.selectionStart).not.toBe(field.value.length);
    act(() => vi.advanceTimersByTime(1));
    expect(document.activeElement).toBe(field);
    expect([field.selectionStart, field.selectionEnd]).toEqual([0, field.value.length]);
  });
});
