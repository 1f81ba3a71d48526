// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { Checkbox } from './Checkbox';

function Labelled({ disabled = false }: { disabled?: boolean }) {
  const [checked, setChecked] = useState(false);
  return (
    <label>
      <Checkbox checked={checked} onCheckedChange={setChecked} disabled={disabled} />
      Remember me
    </label>
  );
}

describe('Checkbox', () => {
  afterEach(cleanup);

  it.each([
    { target: 'the box', click: () => screen.getByRole('checkbox') },
    { target: 'the label text', click: () => screen.getByText('Remember me') },
  ])('is named by the label around it and a click on $target toggles it', ({ click }) => {
    render(<Labelled />);
    const box = screen.getByRole('checkbox', { name: 'Remember me' });
    expect(box.getAttribute('aria-checked')).toBe('false');
    fireEvent.click(click());
    expect(box.getAttribute('aria-checked')).toBe('true');
    fireEvent.click(click());
    expect(box.getAttribute('aria-checked')).toBe('false');
  });

  it('ignores clicks while disabled', () => {
    render(<Labelled disabled />);
    fireEvent.click(screen.getByText('Remember me'));
    expect(screen.getByRole('checkbox').getAttribute('aria-checked')).toBe('false');
  });
});
