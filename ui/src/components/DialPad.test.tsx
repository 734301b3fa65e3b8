import { cleanup, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, expect, it } from 'vitest';
import { DialPad } from './DialPad';

afterEach(cleanup);

it('hands each key to the callback, with the letters under the keys in its name', async () => {
  const pressed: string[] = [];
  render(<DialPad onDigit={(k) => pressed.push(k)} />);
  // Each key is named by all it shows, its letters too.
  for (const name of ['1', '0+', '*', '#', '9WXYZ']) await userEvent.click(screen.getByRole('button', { name }));
  expect(pressed).toEqual(['1', '0', '*', '#', '9']);
  expect(screen.getAllByRole('button').map((b) => b.textContent)).toEqual([
    '1', '2ABC', '3DEF', '4GHI', '5JKL', '6MNO', '7PQRS', '8TUV', '9WXYZ', '*', '0+', '#',
  ]);
});
