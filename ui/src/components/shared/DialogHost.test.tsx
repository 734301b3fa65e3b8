import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it } from 'vitest';
import { confirmDialog, DialogHost, promptDialog } from './DialogHost';

describe('a question asked before the dialog host is mounted', () => {
  it('waits for the host, and only the latest one is shown', async () => {
    const dropped = confirmDialog('Primeira?');
    const asked = promptDialog('Senha de administrador', { inputType: 'password' });
    expect(await dropped).toBe(false);

    const host = render(<DialogHost />);
    expect(screen.getByRole('dialog', { name: 'Senha de administrador' })).toBeTruthy();
    expect(screen.queryByRole('dialog', { name: 'Primeira?' })).toBeNull();
    await userEvent.type(screen.getByRole('dialog').querySelector('input')!, 's3cret');
    await userEvent.click(screen.getByRole('button', { name: 'Confirmar' }));
    expect(await asked).toBe('s3cret');
    host.unmount();
  });
});
