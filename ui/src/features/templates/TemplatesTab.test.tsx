// @vitest-environment jsdom
import { cleanup, configure, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { I18nextProvider } from 'react-i18next';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createI18n } from '../../session/i18n';
import { TooltipProvider } from '../../components';
import type { TemplateInfo, TemplateService } from './services';
import { TemplatesTabView } from './TemplatesTab';

const toasts = vi.hoisted(() => ({ error: [] as string[], success: [] as string[] }));
vi.mock('sonner', () => ({
  toast: {
    error: (title: string) => toasts.error.push(title),
    success: (title: string) => toasts.success.push(title),
    info: () => {},
  },
}));

const i18n = createI18n({
  storedLanguage: () => 'en',
  storeLanguage: () => {},
  browserLanguage: () => null,
  setDocumentLanguage: () => {},
});

afterEach(() => {
  cleanup();
  toasts.error.length = 0;
  toasts.success.length = 0;
});
vi.setConfig({ testTimeout: 20_000 });
configure({ asyncUtilTimeout: 5_000 });

const entry = (id: string, isBuiltin: boolean): TemplateInfo => ({
  id,
  name: id,
  description: `${id} notes`,
  isBuiltin,
  isFavorite: false,
  source: isBuiltin ? 'Default' : 'Custom',
  createdAt: '2026-01-01',
});

function show(service: Partial<TemplateService>, isDeveloper = false) {
  const pushSettings = vi.fn();
  render(
    <I18nextProvider i18n={i18n}>
      <TooltipProvider>
        <TemplatesTabView
          service={service as TemplateService}
          isDeveloper={isDeveloper}
          pushSettings={pushSettings}
        />
      </TooltipProvider>
    </I18nextProvider>,
  );
  return pushSettings;
}

const row = (id: string) => document.querySelector(`[data-template-id="${id}"]`)!;

describe('TemplatesTabView', () => {
  it.each([
    [false, ['mine']],
    [true, ['daily_standup', 'mine']],
  ])('offers Edit on built-ins only to developers (developer: %s)', async (developer, editable) => {
    show({ listAll: async () => [entry('daily_standup', true), entry('mine', false)] }, developer);
    await waitFor(() => expect(row('mine')).toBeTruthy());
    const withEdit = ['daily_standup', 'mine'].filter(
      (id) => row(id).querySelector('[aria-label="Edit"]') !== null,
    );
    expect(withEdit).toEqual(editable);
    expect(row('daily_standup').querySelector('[aria-label="Delete"]')).toBeNull();
  });

  it('shows the empty state when the library cannot be read', async () => {
    show({
      listAll: async () => {
        throw 'database is locked';
      },
    });
    await screen.findByText('No templates found');
    expect(toasts.error).toEqual(['Failed to load templates']);
  });

  it('keeps what is typed into a new template while the library still loads', async () => {
    let release = () => {};
    const pending = new Promise<void>((resolve) => (release = resolve));
    let calls = 0;
    show({
      listAll: async () => {
        // The tab's own read answers; the manager's waits.
        if (calls++ > 0) await pending;
        return [entry('mine', false)];
      },
    });
    await waitFor(() => expect(row('mine')).toBeTruthy());
    fireEvent.click(screen.getByTestId('new-template'));
    const name = (await screen.findByTestId('template-name')) as HTMLInputElement;
    fireEvent.change(name, { target: { value: 'Design review' } });
    release();
    await waitFor(() => expect(calls).toBe(2));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect((screen.getByTestId('template-name') as HTMLInputElement).value).toBe('Design review');
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    expect(await screen.findByTestId('confirm-action')).toBeTruthy();
  });

  it("toasts the command's own text when a delete fails, and pushes nothing", async () => {
    const pushSettings = show({
      listAll: async () => [entry('mine', false)],
      delete: async () => {
        throw "Template 'mine' not found";
      },
    });
    await waitFor(() => expect(row('mine')).toBeTruthy());
    fireEvent.click(row('mine').querySelector('[aria-label="Delete"]')!);
    fireEvent.click(await screen.findByTestId('confirm-action'));
    await waitFor(() => expect(toasts.error).toEqual(["Template 'mine' not found"]));
    expect(pushSettings).not.toHaveBeenCalled();
  });
});
