import { act, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { MemoryRouter, Route, Routes, useLocation } from 'react-router';
import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { i18n, initI18n } from '../i18n';
import { DndButton } from '../components/layout/buttons';
import { TooltipProvider } from '../components/shared/Tooltip';
import { CommandPalette } from './palette/CommandPalette';
import { GlobalShortcuts } from './shortcuts/GlobalShortcuts';
import { useCallStore } from '../features/calls/store/callStore';
import { FakeCore } from '../test/fakeCore';
import { collectToasts } from '../test/toasts';
import { actionShortcuts, userActions } from '../actions/registry';
import { runSoftkey } from '../actions/softkeys';
import { standInForMeasuring } from '../test/measuring';

const toastTexts = collectToasts();
let core: FakeCore;

beforeAll(async () => {
  await initI18n();
  await i18n.changeLanguage('pt-BR');
  standInForMeasuring();
});
beforeEach(() => {
  core = new FakeCore().install();
  core.on('get_contacts', () => []).on('get_call_history', () => []);
});

function Where() {
  return <output data-testid="where">{useLocation().pathname}</output>;
}

const renderWindow = () =>
  render(
    <TooltipProvider>
      <MemoryRouter>
        <GlobalShortcuts />
        <CommandPalette />
        <DndButton side="right" compact={false} />
        <Routes>
          <Route path="*" element={<Where />} />
        </Routes>
      </MemoryRouter>
    </TooltipProvider>,
  );

const softkey = { id: 1, position: 2, label: 'DND', icon: null, actionType: 'dnd', actionValue: 'on', isActive: true };

// Each place that switches do-not-disturb, from the switch being off.
const dndTriggers: Array<[string, () => Promise<unknown>]> = [
  ['the shortcut', () => userEvent.keyboard('{Control>}d{/Control}')],
  ['the rail button', () => userEvent.click(screen.getByRole('button', { name: 'Não perturbe' }))],
  [
    'the palette',
    async () => {
      await userEvent.keyboard('{Control>}k{/Control}');
      await userEvent.click(await screen.findByText('Ativar Não Perturbe'));
    },
  ],
  ['a softkey', () => act(() => runSoftkey(softkey))],
];

describe('the palette and the focus', () => {
  it('keeps Tab inside while open and gives the focus back where it was after Escape', async () => {
    renderWindow();
    const dnd = screen.getByRole('button', { name: 'Não perturbe' });
    dnd.focus();
    await userEvent.keyboard('{Control>}k{/Control}');
    const palette = await screen.findByTestId('command-palette');
    expect(palette.contains(document.activeElement)).toBe(true);
    for (let i = 0; i < 4; i++) {
      await userEvent.keyboard('{Tab}');
      expect(palette.contains(document.activeElement), `tab ${i}`).toBe(true);
    }
    await userEvent.keyboard('{Escape}');
    expect(screen.queryByTestId('command-palette')).toBeNull();
    expect(document.activeElement).toBe(dnd);
  });
});

describe('the action registry', () => {
  it.each(dndTriggers)('do-not-disturb from %s turns it on in the core', async (_where, trigger) => {
    core.on('sip_set_dnd', () => null);
    renderWindow();
    await trigger();
    await vi.waitFor(() => expect(core.calls('sip_set_dnd')).toEqual([{ enabled: true }]));
    expect(useCallStore.getState().dnd).toBe(true);
  });

  it.each(dndTriggers)('do-not-disturb from %s goes back when the core refuses, with its text', async (_where, trigger) => {
    core.fail('sip_set_dnd', 'DND indisponível');
    renderWindow();
    await trigger();
    await vi.waitFor(() => expect(toastTexts()).toEqual([{ text: 'Erro: DND indisponível', kind: 'error' }]));
    expect(useCallStore.getState().dnd).toBe(false);
    expect(screen.getByRole('button', { name: 'Não perturbe' }).getAttribute('aria-pressed')).toBe('false');
  });

  it('a shortcut of an action that may not run now lets the key through', async () => {
    renderWindow();
    const escape = new KeyboardEvent('keydown', { key: 'Escape', cancelable: true });
    act(() => void window.dispatchEvent(escape));
    expect(escape.defaultPrevented).toBe(false);
    expect(core.calls('sip_hangup_call')).toEqual([]);
  });

  it('the navigation shortcuts and the palette rows go to the same screens', async () => {
    renderWindow();
    await userEvent.keyboard('{Control>}3{/Control}');
    expect(screen.getByTestId('where').textContent).toBe('/contacts');
    await userEvent.keyboard('{Control>}k{/Control}');
    await userEvent.click(await screen.findByText(i18n.t(userActions['nav.recent'].labelKey)));
    expect(screen.getByTestId('where').textContent).toBe('/history');
  });

  it('binds each shortcut to one action only', () => {
    const shortcuts = actionShortcuts().map((s) => s.shortcut);
    expect(new Set(shortcuts).size).toBe(shortcuts.length);
  });
});
