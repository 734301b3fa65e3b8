import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { act } from 'react';
import { beforeAll, describe, expect, it } from 'vitest';
import { i18n, initI18n } from '../../i18n';
import { confirmDialog, promptDialog } from '../../lib/dialogs';
import { DialogHost } from './DialogHost';

beforeAll(async () => {
  await initI18n();
  await i18n.changeLanguage('pt-BR');
});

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

describe('keyboard use', () => {
  it.each([
    ['confirm', () => confirmDialog('Excluir gravação?'), false],
    ['prompt', () => promptDialog('Dias a manter'), null],
  ] as const)('a %s takes the focus inside, Escape answers no and the focus goes back', async (kind, ask, no) => {
    render(
      <>
        <button type="button">antes</button>
        <DialogHost />
      </>,
    );
    screen.getByRole('button', { name: 'antes' }).focus();
    let answer!: Promise<unknown>;
    act(() => {
      answer = ask();
    });
    const dialog = screen.getByRole('dialog');
    // A confirmation starts on its harmless button: Enter alone never confirms.
    expect(document.activeElement).toBe(kind === 'confirm' ? screen.getByRole('button', { name: 'Cancelar' }) : dialog.querySelector('input'));
    await userEvent.keyboard('{Escape}');
    expect(await answer).toBe(no);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'antes' }));
  });

  it.each([
    ['confirm', () => confirmDialog('Excluir gravação?'), ['Cancelar', 'Confirmar']],
    ['prompt', () => promptDialog('Dias a manter'), ['input', 'Cancelar', 'Confirmar']],
  ] as const)('Tab and Shift+Tab go round a %s\'s own controls and never reach the page behind', async (_kind, ask, order) => {
    render(
      <>
        <button type="button">antes</button>
        <DialogHost />
        <button type="button">depois</button>
      </>,
    );
    act(() => void ask());
    const dialog = screen.getByRole('dialog');
    const named = (name: string) => (name === 'input' ? dialog.querySelector('input') : screen.getByRole('button', { name }));
    const seen: Array<Element | null> = [];
    for (let i = 0; i < order.length + 1; i++) {
      await userEvent.tab();
      seen.push(document.activeElement);
    }
    // From the first control the ring goes on past the last and back to the first.
    const start = order.findIndex((n) => named(n) === seen[0]);
    expect(start).toBeGreaterThanOrEqual(0);
    expect(seen).toEqual(Array.from({ length: order.length + 1 }, (_, i) => named(order[(start + i) % order.length])));
    await userEvent.tab({ shift: true });
    expect(document.activeElement).toBe(seen.at(-2));
    for (let i = 0; i < order.length * 2; i++) {
      await userEvent.tab({ shift: i % 2 === 0 });
      expect(dialog.contains(document.activeElement)).toBe(true);
    }
  });

  it('keeps Tab and Shift+Tab among its own buttons, and a button that answers gives the focus back', async () => {
    render(
      <>
        <button type="button">antes</button>
        <DialogHost />
        <button type="button">depois</button>
      </>,
    );
    screen.getByRole('button', { name: 'antes' }).focus();
    let answer!: Promise<unknown>;
    act(() => {
      answer = confirmDialog('Excluir gravação?');
    });
    const cancel = screen.getByRole('button', { name: 'Cancelar' });
    const confirm = screen.getByRole('button', { name: 'Confirmar' });
    for (const [keys, next] of [['{Tab}', confirm], ['{Tab}', cancel], ['{Shift>}{Tab}{/Shift}', confirm], ['{Shift>}{Tab}{/Shift}', cancel]] as const) {
      await userEvent.keyboard(keys);
      expect(document.activeElement, keys).toBe(next);
    }
    await userEvent.click(confirm);
    expect(await answer).toBe(true);
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'antes' }));
  });

  it('speaks the interface\'s language', async () => {
    await i18n.changeLanguage('en');
    try {
      render(<DialogHost />);
      act(() => void confirmDialog('Delete?'));
      expect(screen.getByRole('button', { name: 'Cancel' })).toBeTruthy();
      expect(screen.getByRole('button', { name: 'Confirm' })).toBeTruthy();
    } finally {
      await i18n.changeLanguage('pt-BR');
    }
  });
});
