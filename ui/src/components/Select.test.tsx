// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { Select } from './Select';

const OPTIONS = [
  { value: 'auto', label: 'Auto-detect' },
  { value: 'en', label: 'English' },
  { value: 'es', label: 'Spanish' },
];

function Harness({ changes }: { changes: string[] }) {
  const [value, setValue] = useState('en');
  return (
    <Select
      value={value}
      options={OPTIONS}
      label="Language"
      onChange={(next) => {
        changes.push(next);
        setValue(next);
      }}
    />
  );
}

describe('Select', () => {
  afterEach(cleanup);

  it('is a labelled list whose chosen option has the focus and arrow keys move it', () => {
    const changes: string[] = [];
    render(<Harness changes={changes} />);
    const trigger = screen.getByRole('button', { name: 'Language' });
    expect(trigger.getAttribute('aria-haspopup')).toBe('listbox');
    expect(trigger.textContent).toBe('English');

    fireEvent.click(trigger);
    const list = screen.getByRole('listbox', { name: 'Language' });
    const option = (name: string) => screen.getByRole('option', { name });
    expect(document.activeElement).toBe(option('English'));
    expect(option('English').getAttribute('aria-selected')).toBe('true');

    for (const [key, focused] of [
      ['ArrowDown', 'Spanish'],
      ['ArrowDown', 'Spanish'],
      ['Home', 'Auto-detect'],
      ['ArrowUp', 'Auto-detect'],
      ['End', 'Spanish'],
      ['ArrowUp', 'English'],
    ] as const) {
      fireEvent.keyDown(list, { key });
      expect(document.activeElement, `${key} → ${focused}`).toBe(option(focused));
    }

    fireEvent.click(option('Auto-detect'));
    expect(changes).toEqual(['auto']);
    expect(screen.queryByRole('listbox')).toBeNull();
    expect(trigger.textContent).toBe('Auto-detect');
  });
});
