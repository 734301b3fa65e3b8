import { describe, expect, it } from 'vitest';
import { render, screen, waitFor } from '@testing-library/react';
import { FIRST_SCREENFUL, useFirstScreenful } from './useFirstScreenful';

function List({ count }: { count: number }) {
  const rows = useFirstScreenful(Array.from({ length: count }, (_, i) => i));
  return (
    <ul>
      {rows.map((i) => (
        <li key={i} data-testid="row" />
      ))}
    </ul>
  );
}

describe('useFirstScreenful', () => {
  it('draws a long list\'s first screenful, then every row after the frame, and stays whole', async () => {
    const { rerender } = render(<List count={150} />);
    expect(screen.getAllByTestId('row')).toHaveLength(FIRST_SCREENFUL);
    await waitFor(() => expect(screen.getAllByTestId('row')).toHaveLength(150));
    rerender(<List count={90} />);
    expect(screen.getAllByTestId('row')).toHaveLength(90);
  });

  it('draws a short list whole at once', () => {
    render(<List count={FIRST_SCREENFUL} />);
    expect(screen.getAllByTestId('row')).toHaveLength(FIRST_SCREENFUL);
  });
});
