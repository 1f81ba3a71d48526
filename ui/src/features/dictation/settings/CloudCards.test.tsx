// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import type { ReactNode } from 'react';
import { I18nextProvider } from 'react-i18next';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createI18n } from '../../../session/i18n';
import { TooltipProvider } from '../../../components';
import type { RequestOptions } from '../../../services/cloudClient';
import { appStyleRows, replaceProfile, withTone } from './appStyles';
import { AppStylesCard, SnippetsCard } from './CloudCards';
import { DictationService, type AppProfile } from '../service';

const i18n = createI18n({
  storedLanguage: () => 'en',
  storeLanguage: () => {},
  browserLanguage: () => 'en',
  setDocumentLanguage: () => {},
});

const profile = (bundle_id: string, formatting: string | null, app_name: string | null = null) =>
  ({
    id: `p-${bundle_id}`,
    bundle_id,
    app_name,
    tone_instructions: null,
    formatting,
    updated_at: '',
  }) as AppProfile;

describe('per-app style rules', () => {
  it('lists the built-in rows first, then other stored profiles, unknown tones as match', () => {
    const rows = appStyleRows([
      profile('notion.id', 'casual'),
      profile('org.gnome.Terminal', 'shouty', 'Terminal'),
      profile('org.example.NoName', 'verbatim'),
    ]);
    expect(rows.map((row) => [row.bundle_id, row.label, row.tone])).toEqual([
      ['com.apple.mail', 'Mail', 'match'],
      ['com.tinyspeck.slackmacgap', 'Slack', 'match'],
      ['notion.id', 'Notion', 'casual'],
      ['*', 'Everything else', 'match'],
      ['org.gnome.Terminal', 'Terminal', 'match'],
      ['org.example.NoName', 'org.example.NoName', 'verbatim'],
    ]);
  });

  it('sets a tone on the stored profile or adds a pending one, then takes the answer', () => {
    const stored = [profile('notion.id', 'casual')];
    expect(
      withTone(stored, { bundle_id: 'notion.id', app_name: 'Notion' }, 'verbatim', 'now'),
    ).toEqual([{ ...stored[0], formatting: 'verbatim' }]);
    const pending = withTone(
      stored,
      { bundle_id: '*', app_name: 'Everything else' },
      'casual',
      'now',
    );
    expect(pending[1]).toEqual({
      id: 'pending-*',
      bundle_id: '*',
      app_name: 'Everything else',
      tone_instructions: null,
      formatting: 'casual',
      updated_at: 'now',
    });
    expect(replaceProfile(pending, profile('*', 'casual'))[1]!.id).toBe('p-*');
  });
});

function backend(failing: string[] = []) {
  const requests: Array<[string, RequestOptions | undefined]> = [];
  const service = new DictationService(async (path, options) => {
    const method = options?.method ?? 'GET';
    requests.push([`${method} ${path}`, options]);
    if (failing.includes(`${method} ${path}`)) throw new Error('backend down');
    if (path === '/dictation/snippets' && method === 'GET')
      return [
        { id: 's1', trigger: 'Sig', replacement: 'Best,\nAda', deleted_at: null },
        { id: 's0', trigger: 'old', replacement: 'gone', deleted_at: '2026-01-01' },
      ];
    if (path === '/dictation/snippets') {
      const [snippet] = (options!.body as { snippets: Array<{ trigger: string }> }).snippets;
      return { snippets: [{ id: 's2', deleted_at: null, ...snippet }] };
    }
    if (path === '/dictation/app-profiles' && method === 'GET') return [];
    if (path === '/dictation/app-profiles')
      return { profiles: [{ ...(options!.body as { profiles: object[] }).profiles[0], id: 'p9' }] };
    return undefined;
  });
  return { service, requests };
}

function show(node: ReactNode) {
  render(
    <I18nextProvider i18n={i18n}>
      <TooltipProvider>{node}</TooltipProvider>
    </I18nextProvider>,
  );
}

describe('the settings cards on the backend', { timeout: 60_000 }, () => {
  beforeEach(() => vi.spyOn(console, 'warn').mockImplementation(() => {}));
  afterEach(() => {
    cleanup();
    vi.restoreAllMocks();
  });

  it('adds a snippet over one with the same trigger and restores a failed delete', async () => {
    const { service, requests } = backend(['DELETE /dictation/snippets/s2']);
    show(<SnippetsCard service={service} />);
    await waitFor(() => expect(screen.getAllByTestId('snippet-row')).toHaveLength(1));
    const add = screen.getByRole('button', { name: 'Create' }) as HTMLButtonElement;
    fireEvent.change(screen.getByTestId('snippet-trigger'), { target: { value: ' sig ' } });
    expect(add.disabled).toBe(true);
    fireEvent.change(screen.getByTestId('snippet-expansion'), { target: { value: 'Cheers, Ada' } });
    fireEvent.keyDown(screen.getByTestId('snippet-expansion'), { key: 'Enter' });
    await waitFor(() =>
      expect(screen.getAllByTestId('snippet-row').map((row) => row.textContent)).toEqual([
        '“sig”Cheers, Ada',
      ]),
    );
    expect((screen.getByTestId('snippet-trigger') as HTMLInputElement).value).toBe('');
    expect(requests.filter(([r]) => r === 'POST /dictation/snippets')).toHaveLength(1);

    fireEvent.click(within(screen.getByTestId('snippet-row')).getByRole('button'));
    expect(screen.queryByTestId('snippet-row')).toBeNull();
    await screen.findByTestId('snippet-row');
  });

  it('shows a chosen tone at once and keeps it when the upsert fails', async () => {
    const { service, requests } = backend(['POST /dictation/app-profiles']);
    show(<AppStylesCard service={service} />);
    await waitFor(() => expect(requests).toHaveLength(1));
    fireEvent.click(screen.getByRole('button', { name: 'Slack' }));
    fireEvent.click(screen.getByRole('option', { name: 'Casual' }));
    expect(screen.getByRole('button', { name: 'Slack' }).textContent).toBe('Casual');
    await screen.findByText(
      "Couldn't reach your Murna account right now. Check your connection and try again.",
    );
    expect(requests[1]![1]!.body).toEqual({
      profiles: [
        { bundle_id: 'com.tinyspeck.slackmacgap', app_name: 'Slack', formatting: 'casual' },
      ],
    });
    expect(screen.getByRole('button', { name: 'Slack' }).textContent).toBe('Casual');
  });
});
