// The history, contacts and recordings screens in Debian's chromium against
// the real core behind the test bridge: rows written to the program's own
// SQLite file, exports saved and an import read through the shell's file
// dialogs (which the bridge answers with a folder and a file of the test's),
// and a stereo recording played from the recordings folder.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Session, wavBytes } from './support/harness.mjs';

const s = new Session();
const files = mkdtempSync(join(tmpdir(), 'orlentic-e2e-files-'));
const savedDir = join(files, 'saved');
const openPath = join(files, 'agenda.csv');
const nowSeconds = () => Math.floor(Date.now() / 1000);

before(async () => {
  mkdirSync(savedDir);
  await s.start({ env: { ORLENTIC_TEST_SAVE_PATH: savedDir, ORLENTIC_TEST_OPEN_PATH: openPath } });
  await s.open('/');
  // The store exists once the core answered a first command.
  await s.ready();
  await s.invoke('get_call_history', { direction: null, search: null, limit: 1, offset: 0 });
  // The analytics question is answered once, as on a first start, so that
  // its card covers none of the screens under test.
  await s.invoke('set_setting', { key: 'tel.enabled', value: 'false' });
  await s.page.reload();
  await s.ready();
});

after(async () => {
  await s.stop();
  assert.deepEqual(s.errors, []);
});

test('history: today\'s calls under "Hoje", the CSV download and a clean-up with 0', async () => {
  const t = nowSeconds();
  s.sql(`INSERT INTO call_history (id, account_id, direction, remote_number, remote_name, started_at, ended_at, duration_seconds)
         VALUES ('h1', NULL, 'inbound', '2001', 'Ana', '${t - 60}', '${t - 30}', 65),
                ('h2', NULL, 'missed', '5511999990000', NULL, '${t - 120}', '${t - 120}', 0);`);
  await s.open('/history');
  const list = s.page.getByTestId('history-list');
  await list.getByText('Hoje', { exact: true }).waitFor();
  // Counted once the second row is drawn: the heading can come before the rows.
  await s.page.getByTestId('history-row').nth(1).waitFor();
  assert.equal(await s.page.getByTestId('history-row').count(), 2);
  await list.getByText('1m 5s').waitFor();
  await s.screenshot('history');

  await s.page.getByRole('button', { name: 'Exportar CSV' }).click();
  await s.page.getByText(`Salvo em ${join(savedDir, 'history.csv')}`).waitFor();
  const csv = readFileSync(join(savedDir, 'history.csv'), 'utf8').trim().split('\n');
  assert.equal(csv[0], 'direction,remote_number,remote_name,started_at,ended_at,duration_seconds');
  assert.equal(csv.length, 3);

  await s.page.getByRole('button', { name: 'Limpar antigos' }).click();
  const answer = s.page.getByRole('dialog').locator('input');
  await s.page.getByRole('dialog').getByText('dias', { exact: true }).waitFor();
  await s.screenshot('history-clean-up-prompt');
  await answer.fill('0');
  await s.page.getByRole('button', { name: 'Confirmar' }).click();
  await s.page.getByText('2 registros removidos').waitFor();
  await s.page.getByText('Sem registros ainda').waitFor();
});

test('contacts: add, edit, favourite and a CSV import with its count', async () => {
  await s.open('/contacts');
  await s.page.getByText('Sua agenda está vazia').waitFor();
  await s.page.getByRole('button', { name: 'Novo contato' }).first().click();
  await s.page.getByPlaceholder('Nome *').fill('Bruno Lima');
  await s.page.getByPlaceholder('Ramal').fill('2002');
  await s.page.getByRole('button', { name: 'Adicionar' }).click();
  const rows = s.page.getByTestId('contact-row');
  await rows.filter({ hasText: 'Bruno Lima' }).waitFor();

  // The expanded layout opens the detail panel; its edit opens the form.
  await rows.filter({ hasText: 'Bruno Lima' }).getByText('Bruno Lima').click();
  const detail = s.page.getByTestId('contact-detail');
  await detail.getByText('Sem chamadas registradas').waitFor();
  await detail.getByRole('button', { name: 'Editar' }).click();
  await s.page.getByPlaceholder('Nome *').fill('Bruno Lima Souza');
  await s.page.getByRole('button', { name: 'Salvar' }).click();
  await rows.filter({ hasText: 'Bruno Lima Souza' }).waitFor();

  await rows.filter({ hasText: 'Bruno Lima Souza' }).getByTitle('Marcar como favorito').click();
  await s.page.getByText('Favoritos', { exact: true }).waitFor();
  const stored = await s.invoke('get_contacts', { search: null, limit: 10, offset: 0 });
  assert.deepEqual(stored.map((c) => [c.name, c.extension, c.speedDial]), [['Bruno Lima Souza', '2002', '1']]);

  writeFileSync(openPath, 'name,extension,phone,email,department\nCarla,2003,,,Vendas\nDiego,,11 5555-0000,,\n');
  await s.page.getByRole('button', { name: 'CSV' }).first().click();
  await s.page.getByText('2 contatos importados').waitFor();
  await rows.filter({ hasText: 'Diego' }).waitFor();
  await rows.filter({ hasText: 'Carla' }).getByText('Carla').click();
  await s.page.getByTestId('contact-detail').getByText('Vendas').first().waitFor();
  await s.screenshot('contacts-detail');

  for (const [button, name, holds] of [['Exportar CSV', 'contacts.csv', 'Carla,2003'], ['Exportar vCard', 'contacts.vcf', 'FN:Diego']]) {
    await s.page.getByRole('button', { name: button }).click();
    await s.page.getByText(`Salvo em ${join(savedDir, name)}`).waitFor();
    assert.ok(readFileSync(join(savedDir, name), 'utf8').includes(holds), name);
  }
});

test('recordings: a stereo file shows two waveform rows and plays; delete asks first', async () => {
  const wav = wavBytes({ channels: 2, seconds: 2 });
  writeFileSync(join(s.recordingsDir(), 'call-stereo.wav'), wav);
  await s.open('/recordings');
  const row = s.page.getByTestId('recording-row').filter({ hasText: 'call-stereo.wav' });
  await row.waitFor();
  await row.getByRole('button', { name: 'call-stereo.wav' }).click();
  const player = s.page.getByTestId('waveform-player');
  await player.getByTitle('Isolar canal esquerdo (você)').waitFor();
  assert.equal(await player.getByTestId('waveform').getAttribute('data-channels'), '2');
  // Playback moves the clock off zero.
  const clock = player.getByTestId('waveform-clock');
  await s.until(async () => !(await clock.textContent()).startsWith('0:00 /'), 'playback');
  await player.getByTitle('Isolar canal direito (interlocutor)').click();
  await s.screenshot('recordings-waveform');

  await row.hover();
  await row.getByTitle('Baixar').click();
  await s.page.getByText(`Salvo em ${join(savedDir, 'call-stereo.wav')}`).waitFor();
  assert.ok(readFileSync(join(savedDir, 'call-stereo.wav')).equals(Buffer.from(wav)));
  await row.getByTitle('Excluir').click();
  await s.page.getByRole('dialog').getByText('Apagar call-stereo.wav?').waitFor();
  await s.page.getByRole('button', { name: 'Confirmar' }).click();
  await s.page.getByText('Gravação excluída').waitFor();
  // The toast can be drawn before the player goes.
  await s.page.getByTestId('waveform-player').waitFor({ state: 'detached' });
  assert.deepEqual(await s.invoke('list_recordings'), []);
});

test('palette: mod+K opens it over a screen, finds settings by its key text', async () => {
  await s.open('/history');
  await s.page.getByTestId('history-screen').waitFor();
  await s.page.keyboard.press('Control+k');
  const palette = s.page.getByTestId('command-palette');
  await palette.getByText('Navegação').waitFor();
  await s.screenshot('palette');
  await s.page.keyboard.type('settings');
  await palette.getByText('Configurações').waitFor();
  await s.page.keyboard.press('Enter');
  await s.until(() => s.page.evaluate(() => location.hash === '#/settings'), 'the settings route');
  // The route can change before the palette has closed.
  await palette.waitFor({ state: 'detached' });
});

test('history: a page of 100 rows is named in one call, unnamed numbers shown as they are', async () => {
  const t = nowSeconds();
  s.sql('DELETE FROM call_history;');
  const rows = Array.from({ length: 100 }, (_, i) => {
    const number = i === 1 ? '1155557042' : String(7000 + (i % 80));
    const name = i === 99 ? "'Dado'" : 'NULL';
    return `('n${i}', NULL, 'inbound', '${number}', ${name}, '${t - i}', '${t - i}', 5)`;
  });
  s.sql(`INSERT INTO call_history (id, account_id, direction, remote_number, remote_name, started_at, ended_at, duration_seconds)
         VALUES ${rows.join(',\n')};`);
  const contact = (id, name, extension, phone) => ({
    id, name, extension, phone, email: null, department: null, avatarUrl: null, speedDial: null,
    isProvisioned: false, blfEnabled: false, source: 'local',
  });
  await s.invoke('save_contact', { contact: contact('n-ana', 'Ana Sete', '7000', null), accountId: null });
  await s.invoke('save_contact', { contact: contact('n-loja', 'Loja Sete', null, '(11) 5555-7042'), accountId: null });

  // Every command the page sends from its load on the history route.
  const sent = [];
  const watch = (socket) => socket.on('framesent', (frame) => {
    try {
      const request = JSON.parse(String(frame.payload));
      if (request.cmd) sent.push(request);
    } catch {
      // not a command
    }
  });
  await s.open('/history');
  s.page.on('websocket', watch);
  await s.page.reload();
  await s.ready();
  await s.until(async () => (await s.page.getByTestId('history-row').count()) === 100, '100 history rows');
  s.page.off('websocket', watch);

  const naming = sent.filter((r) => r.cmd === 'get_contact_names');
  assert.equal(naming.length, 1, `naming calls: ${naming.length}`);
  assert.equal(naming[0].args.numbers.length, 81);
  // The old way asked the contacts once per number's last digits, without a cap.
  assert.deepEqual(sent.filter((r) => r.cmd === 'get_contacts' && r.args.limit === -1), []);
  const row = (i) => s.page.getByTestId('history-row').nth(i).textContent();
  assert.match(await row(0), /Ana Sete/);
  assert.match(await row(1), /Loja Sete/);
  assert.match(await row(2), /7002/);
  assert.doesNotMatch(await row(2), /Sete/);
  assert.match(await row(99), /Dado/);
  s.sql('DELETE FROM call_history;');
});
