import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeCore } from '../test/fakeCore';
import { agentService } from './agent/api/agentService';
import { contactsService } from './contacts/api/contactsService';
import { historyService } from './history/api/historyService';
import { recordingsService } from './recordings/api/recordingsService';
import { useAgentStore } from './agent/store/agentStore';
import { recordingFileName } from '../lib/recordingName';
import type { CallHistoryEntry } from '../bridge/commands';

let core: FakeCore;
beforeEach(() => {
  core = new FakeCore().install();
});
afterEach(() => {
  FakeCore.uninstall();
  vi.useRealTimers();
});

describe('contactsService.nameOf', () => {
  it('asks the core, whose rule every screen shares, and a failure names nobody', async () => {
    core.addContact({ id: 'c', name: 'Ana Souza', phone: '(11) 5555-12 34' });
    expect(await contactsService.nameOf('1155551234')).toBe('Ana Souza');
    expect(await contactsService.nameOf('2002')).toBeUndefined();
    expect(core.calls('get_contact_names')).toEqual([{ numbers: ['1155551234'] }, { numbers: ['2002'] }]);
    expect(core.calls('get_contacts')).toEqual([]);
    core.fail('get_contact_names', 'database is closed');
    await expect(contactsService.nameOf('1155551234')).rejects.toBe('database is closed');
  });
});

describe('historyService.getAll', () => {
  const entry = (id: string, remoteNumber: string, remoteName: string | null): CallHistoryEntry => ({
    id,
    accountId: null,
    direction: 'inbound',
    remoteNumber,
    remoteName,
    contactId: null,
    startedAt: '1',
    answeredAt: null,
    endedAt: null,
    durationSeconds: 0,
    sipCallId: null,
    recordingPath: null,
  });

  it('names a page of unnamed entries in one call, keeping given names', async () => {
    core.addContact({ id: 'c', name: 'Office', phone: '5555-1234' });
    core.addContact({ id: 'd', name: 'Desk', extension: '101' });
    core.addContact({ id: 'e', name: 'Unused', phone: '4444' });
    core.history = [
      entry('1', '1155551234', null),
      entry('2', '1155551234', null),
      entry('3', '1001', 'Given'),
      entry('4', '999', null),
      entry('5', '2155551234', null),
      entry('6', '101', null),
      entry('7', 'anonymous', null),
    ];
    const names = (await historyService.getAll()).map((e) => e.remoteName);
    expect(names).toEqual(['Office', 'Office', 'Given', null, 'Office', 'Desk', null]);
    expect(core.calls('get_contact_names')).toEqual([
      { numbers: ['1155551234', '999', '2155551234', '101', 'anonymous'] },
    ]);
    expect(core.calls('get_contacts')).toEqual([]);
    expect(core.calls('get_call_history')).toEqual([{ direction: null, search: null, limit: 100, offset: 0 }]);
  });

  it('leaves the rows unnamed when naming fails, and makes no naming call when every row has a name', async () => {
    core.history = [entry('1', '101', null)];
    core.fail('get_contact_names', 'database is closed');
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    expect((await historyService.getAll()).map((e) => e.remoteName)).toEqual([null]);
    error.mockRestore();
    core.history = [entry('2', '101', 'Given')];
    await historyService.getAll();
    expect(core.calls('get_contact_names')).toHaveLength(1);
  });
});

describe('recordings', () => {
  it('names a recording after the time in UTC and the cleaned name', () => {
    expect(recordingFileName('+55 11 5555-1234', new Date(Date.UTC(2026, 2, 1, 10, 20, 30, 456)))).toBe(
      '2026-03-01T10-20-30__55_11_5555_1234.wav',
    );
  });

  it('newPath joins the name to the recordings folder with the framework', async () => {
    vi.useFakeTimers({ now: Date.UTC(2026, 2, 1, 10, 20, 30, 456), toFake: ['Date'] });
    expect(await recordingsService.newPath('call-1')).toBe(
      '/home/user/Documents/Orlentic/Recordings/2026-03-01T10-20-30_call_1.wav',
    );
    expect(core.calls('plugin:path|join')[0].paths).toEqual([
      '/home/user/Documents/Orlentic/Recordings',
      '2026-03-01T10-20-30_call_1.wav',
    ]);
  });

  it('readBytes decodes the bytes, as numbers or base64', async () => {
    core.on('read_recording_bytes', () => [82, 73, 70, 70]);
    expect([...(await recordingsService.readBytes('/r.wav'))]).toEqual([82, 73, 70, 70]);
    core.on('read_recording_bytes', () => btoa('RIFF'));
    expect([...(await recordingsService.readBytes('/r.wav'))]).toEqual([82, 73, 70, 70]);
  });
});

describe('agentService.attachListeners', () => {
  it('feeds the five agent events into the store and detaches them all', () => {
    const stops = agentService.attachListeners();
    expect(stops).toHaveLength(5);
    core.emit('agent:session-started', { server: 's', login: 'ana', ramal: '2001', nome: null, empresa: null });
    core.emit('agent:status-changed', { status: 'paused', pausaId: 'p1', pausaLabel: null });
    core.emit('agent:ws-state', { state: 'connected' });
    core.emit('agent:ws-event', { tipo: 'CHAMADA', telefone: '1001' });
    expect(useAgentStore.getState()).toMatchObject({
      session: { login: 'ana' },
      status: 'paused',
      currentPausaId: 'p1',
      wsState: 'connected',
      lastCallContext: { telefone: '1001' },
    });
    core.emit('agent:session-ended', { reason: 'user-logout' });
    expect(useAgentStore.getState()).toMatchObject({ session: null, status: 'offline', lastCallContext: { telefone: '1001' } });
    stops.forEach((stop) => stop());
    for (const e of ['agent:session-started', 'agent:session-ended', 'agent:status-changed', 'agent:ws-state', 'agent:ws-event'])
      expect(core.listenerCount(e)).toBe(0);
    expect(core.listenerCount('agent:error')).toBe(0);
  });

  it('sends no queues when none are given', async () => {
    await agentService.pause('p1').catch(() => {});
    await agentService.unpause().catch(() => {});
    expect(core.calls('agent_pause')).toEqual([{ identificador: 'p1', filas: null }]);
    expect(core.calls('agent_unpause')).toEqual([{ filas: null }]);
  });
});
