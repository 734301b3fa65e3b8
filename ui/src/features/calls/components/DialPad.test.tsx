import { cleanup, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, expect, it } from 'vitest';
import { DialPad } from './DialPad';

afterEach(cleanup);

it('hands each key to the callback, with the letters under the keys in its name', async () => {
  const pressed: string[] = [];
  render(<DialPad onDigit={(k) => pressed.push(k)} />);
  for (const key of ['1', '0 +', '*', '#', '9 WXYZ']) await userEvent.click(screen.getByRole('button', { name: key }));
  expect(pressed).toEqual(['1', '0', '*', '#', '9']);
  // Each key's name holds what it shows, so that it is named as it is seen.
  expect(screen.getAllByRole('button').map((b) => [b.textContent, b.getAttribute('aria-label')])).toEqual(
    ['1', '2 ABC', '3 DEF', '4 GHI', '5 JKL', '6 MNO', '7 PQRS', '8 TUV', '9 WXYZ', '*', '0 +', '#'].map((text) => [text, text]),
  );
});
