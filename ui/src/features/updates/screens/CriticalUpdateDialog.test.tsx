import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, expect, it, vi } from 'vitest';
import type { UpdateInfo } from '../../../bridge/commands';
import { FakeCore } from '../../../test/fakeCore';
import { i18n, initI18n } from '../../../i18n';
import { interfaceBlocked, useCriticalUpdateStore } from '../store/criticalUpdateStore';
import { CriticalUpdateDialog } from './CriticalUpdateDialog';

vi.setConfig({ testTimeout: 20000 });

let core: FakeCore;
const update = (over: Partial<UpdateInfo> = {}): UpdateInfo => ({
  available: true, version: '1.0.0', current_version: '0.9.6', notes: null, date: null, critical: true,
  min_version: null, channel: 'stable', installable: true, ...over,
});
const phase = () => document.querySelector('[data-critical-update]')?.getAttribute('data-critical-update');

beforeAll(async () => {
  await initI18n();
  await i18n.changeLanguage('en');
});
beforeEach(() => {
  core = new FakeCore().install();
  core.on('plugin:process|exit', () => null);
});
afterEach(() => {
  cleanup();
  FakeCore.uninstall();
  useCriticalUpdateStore.setState({ info: null });
});

it('after a failed install shows the failure in the interface language and lets the user quit or go on', async () => {
  core.fail('updater_install', 'cannot install the update: /opt/orlentic is not writable (a system-wide installation is updated by its package manager)');
  useCriticalUpdateStore.setState({ info: update() });
  render(<CriticalUpdateDialog />);
  expect(screen.queryByRole('button', { name: 'Continue without updating' })).toBeNull();
  await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Install and restart' })));
  expect(phase()).toBe('error');
  expect(screen.getByRole('alert').firstElementChild?.textContent).toBe('The update could not be installed.');
  expect(screen.getByText("Couldn't install the update: /opt/orlentic is not writable (a system-wide installation is updated by its package manager)")).toBeTruthy();
  await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Quit the program' })));
  expect(core.calls('plugin:process|exit')).toEqual([{ code: 0 }]);
  await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Continue without updating' })));
  expect(phase()).toBeUndefined();
  expect(interfaceBlocked()).toBe(false);
});

it('where the installation cannot install, never offers the install and can be closed', async () => {
  useCriticalUpdateStore.setState({ info: update({ installable: false }) });
  render(<CriticalUpdateDialog />);
  expect(phase()).toBe('not-installable');
  expect(screen.queryByRole('button', { name: 'Install and restart' })).toBeNull();
  await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Continue without updating' })));
  expect(phase()).toBeUndefined();
  expect(core.calls('updater_install')).toEqual([]);
});
