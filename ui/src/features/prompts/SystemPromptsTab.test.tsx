// @vitest-environment jsdom
import { cleanup, configure, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { I18nextProvider } from 'react-i18next';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createI18n } from '../../session/i18n';
import { createNativeSystemPrompt } from './api';
import { SystemPromptsTab } from './SystemPromptsTab';
import { createHybridSystemPromptService } from './systemPromptService';

const i18n = createI18n({
  storedLanguage: () => 'en',
  storeLanguage: () => {},
  browserLanguage: () => null,
  setDocumentLanguage: () => {},
});

afterEach(cleanup);
// The first render in a fresh page is slow on a loaded machine.
vi.setConfig({ testTimeout: 20_000 });
configure({ asyncUtilTimeout: 5_000 });

// The native commands over a fake bridge that keeps the row in memory.
function fakeNative(builtIn = 'Default prompt.') {
  let custom: string | null = null;
  const invoke = vi.fn(async (command: string, args?: Record<string, unknown>) => {
    if (command === 'rag_get_system_prompt') return custom ?? builtIn;
    if (command === 'rag_save_system_prompt') {
      const prompt = String(args?.['prompt']);
      if (prompt.trim() === '') throw 'System prompt cannot be empty';
      custom = prompt;
      return 'System prompt saved successfully';
    }
    if (command === 'rag_reset_system_prompt') {
      custom = null;
      return builtIn;
    }
    throw `Command ${command} not found`;
  });
  return { invoke, stored: () => custom };
}

const backendDown = {
  request: vi.fn(async () => {
    throw new TypeError('Failed to fetch');
  }),
};

function renderTab(native = fakeNative(), confirm = () => true) {
  const notices = { success: vi.fn(), error: vi.fn() };
  const pushSettings = vi.fn();
  const warn = vi.fn();
  const service = createHybridSystemPromptService(
    backendDown,
    createNativeSystemPrompt(native.invoke),
    { warn },
  );
  render(
    <I18nextProvider i18n={i18n}>
      <SystemPromptsTab
        service={service}
        notices={notices}
        pushSettings={pushSettings}
        confirm={confirm}
        log={{ error: vi.fn() }}
      />
    </I18nextProvider>,
  );
  return { native, notices, pushSettings, warn };
}

describe('SystemPromptsTab', () => {
  it('saves through the native commands while the backend is down', async () => {
    const { native, notices, pushSettings, warn } = renderTab();
    const area = (await screen.findByLabelText('System Prompt')) as HTMLTextAreaElement;
    expect(area.value).toBe('Default prompt.');
    const save = screen.getByRole('button', { name: 'Save Changes' }) as HTMLButtonElement;
    expect(save.disabled).toBe(true);

    fireEvent.change(area, { target: { value: '  Answer in one line.  ' } });
    expect(screen.getByRole('status').textContent).toContain('You have unsaved changes.');
    fireEvent.click(save);
    await waitFor(() => expect(notices.success).toHaveBeenCalledWith('System prompt saved'));
    expect(native.stored()).toBe('  Answer in one line.  ');
    expect(pushSettings).toHaveBeenCalledTimes(1);
    expect(save.disabled).toBe(true);
    expect(screen.queryByRole('status')).toBeNull();
    expect(warn).toHaveBeenCalled();
  });

  it('resets to the default the native side answers', async () => {
    const native = fakeNative();
    await native.invoke('rag_save_system_prompt', { prompt: 'Mine.' });
    const { notices, pushSettings } = renderTab(native);
    const area = (await screen.findByLabelText('System Prompt')) as HTMLTextAreaElement;
    expect(area.value).toBe('Mine.');
    fireEvent.click(screen.getByRole('button', { name: 'Reset to Default' }));
    await waitFor(() => expect(notices.success).toHaveBeenCalledWith('Reset to default prompt'));
    expect(area.value).toBe('Default prompt.');
    expect(native.stored()).toBeNull();
    expect(pushSettings).toHaveBeenCalledTimes(1);
  });

  it('shows the native error text of a refused save', async () => {
    const { notices } = renderTab();
    const area = await screen.findByLabelText('System Prompt');
    fireEvent.change(area, { target: { value: '   ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save Changes' }));
    await waitFor(() =>
      expect(notices.error).toHaveBeenCalledWith('System prompt cannot be empty'),
    );
  });

  it('a declined reset changes nothing', async () => {
    const native = fakeNative();
    renderTab(native, () => false);
    fireEvent.click(await screen.findByRole('button', { name: 'Reset to Default' }));
    await new Promise((resolve) => setTimeout(resolve, 10));
    expect(native.invoke.mock.calls.map((call) => call[0])).toEqual(['rag_get_system_prompt']);
  });

  it('shows a prompt holding markup as text only', async () => {
    const native = fakeNative('<img src=x onerror="alert(1)"><b>bold</b>');
    renderTab(native);
    const area = (await screen.findByLabelText('System Prompt')) as HTMLTextAreaElement;
    expect(area.value).toBe('<img src=x onerror="alert(1)"><b>bold</b>');
    expect(document.querySelector('img')).toBeNull();
    expect(document.querySelector('b')).toBeNull();
  });
});
