// Preferences end to end: Debian's chromium on the test bridge with the real
// core. The softkeys tab keeps every row and shows the store's refusals; a
// provisioning document's pinned settings show locked in their tabs; a
// mandatory update offers a way on when it cannot be installed.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import https from 'node:https';
import { mkdirSync, mkdtempSync, readFileSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Session, TEST_UPDATE_KEY } from './support/harness.mjs';
import { throwawayCertificate } from './support/sip-peers.mjs';

let updates;

// An update service over HTTPS with a throwaway CA that always has a
// critical 9.9.9 on the stable channel.
async function startUpdateService(home) {
  const certificate = throwawayCertificate(join(home, 'tls'));
  updates = https.createServer({ key: readFileSync(certificate.key), cert: readFileSync(certificate.cert) }, (req, res) => {
    res.setHeader('Content-Type', 'application/json');
    if (req.url === '/updates/stable/meta.json') return res.end(JSON.stringify({ critical: true }));
    if (/^\/updates\/stable\/linux\/[^/]+\/[^/]+$/.test(req.url)) {
      const url = `https://127.0.0.1:${updates.address().port}/pkg.tar.gz`;
      return res.end(JSON.stringify({ version: '9.9.9', notes: 'Correções de segurança', pub_date: '2026-01-01T00:00:00Z',
        platforms: { 'linux-x86_64': { url, signature: 'c2lnbmF0dXJl' } } }));
    }
    res.statusCode = 404;
    res.end();
  });
  await new Promise((resolve) => updates.listen(0, '127.0.0.1', resolve));
  return { url: `https://127.0.0.1:${updates.address().port}/updates`, ca: certificate.ca };
}

async function openSettings(s, tab) {
  await s.page.goto(`${s.info.url}#/settings`);
  await s.page.reload();
  await s.page.getByTestId('settings-view').waitFor({ timeout: 15000 });
  await s.page.locator(`[data-tab-button="${tab}"]`).click();
}

const s = new Session();
// The configuration file the open dialog answers.
const configPath = join(mkdtempSync(join(tmpdir(), 'orlentic-config-')), 'config.json');

before(async () => {
  await s.start({ env: { ORLENTIC_TEST_OPEN_PATH: configPath } });
  await s.open('/');
  await s.ready();
  await s.invoke('set_setting', { key: 'tel.enabled', value: 'false' });
});

after(async () => {
  await s.stop();
  updates?.close();
  assert.deepEqual(s.errors, []);
});

test('the softkeys tab keeps all six rows after a save, shows each action whole, switches an empty row off, and shows a refusal with the row as stored', async () => {
  await openSettings(s, 'softkeys');
  const row = (n) => s.page.locator(`[data-softkey="${n}"]`);
  await row(2).getByLabel('Valor').fill('2002');
  await row(2).getByLabel('Valor').blur();
  await s.until(async () => (await s.invoke('get_softkeys')).length === 1, 'the saved softkey');
  await openSettings(s, 'softkeys');
  // The rows come all at once, when the tab's softkeys query answers.
  await row(1).waitFor();
  assert.equal(await s.page.locator('[data-softkey]').count(), 6);
  assert.equal(await row(2).getByLabel('Valor').inputValue(), '2002');
  const action = row(4).getByRole('button', { name: 'Ação de F4' });
  assert.equal((await action.innerText()).trim(), 'Discar');
  const box = await action.evaluate((b) => ({ client: b.clientWidth, scroll: b.scrollWidth }));
  assert.ok(box.scroll <= box.client, `the action fits: ${JSON.stringify(box)}`);

  // A row with no value yet switches off, and stays off.
  await row(5).getByRole('switch').click();
  await s.until(async () => (await s.invoke('get_softkeys')).some((k) => k.position === 5 && !k.isActive), 'F5 stored off');
  assert.equal(await row(5).getByRole('switch').getAttribute('aria-checked'), 'false');
  // A destination the store refuses leaves the stored value in the field.
  await row(2).getByLabel('Valor').fill('20 02;x');
  await row(2).getByLabel('Valor').blur();
  await s.until(async () => (await row(2).getByLabel('Valor').inputValue()) === '2002', 'the stored value back');
  await s.page.getByText(/^Erro: O destino /).first().waitFor();
  assert.equal((await s.invoke('get_softkeys')).find((k) => k.position === 2).actionValue, '2002');
  await s.screenshot('softkeys-after-save');
});

test('settings a provisioning document pins show locked with the managed badge and keep the stored value when clicked', async () => {
  await s.invoke('provisioning_import_content', {
    content: JSON.stringify({ version: '1.0', managed_settings: { 'rec.auto': true, 'notif.popup': false } }),
  });
  for (const [tab, label, stored] of [['recording', 'Gravar todas as chamadas', 'true'], ['notifications', 'Popup ao receber chamada', 'false']]) {
    await openSettings(s, tab);
    const control = s.page.getByRole('switch', { name: label });
    // The switch is drawn with the stored value before the provisioning
    // state that locks it has loaded.
    await s.until(async () => (await control.getAttribute('aria-disabled')) === 'true', `${label} locked`);
    assert.equal(await control.getAttribute('aria-checked'), stored);
    await s.page.getByText('Gerenciado').first().waitFor();
    await control.click({ force: true });
    assert.equal(await control.getAttribute('aria-checked'), stored);
    await openSettings(s, tab);
    assert.equal(await s.page.getByRole('switch', { name: label }).getAttribute('aria-checked'), stored);
  }
  assert.equal(await s.invoke('get_setting', { key: 'rec.auto' }), 'true');
  await openSettings(s, 'recording');
  await s.screenshot('managed-recording-tab');
});

test('an imported configuration shows in the open settings at once, theme included, and the import says what it took', async () => {
  await openSettings(s, 'system');
  const wasDark = await s.page.evaluate(() => document.documentElement.classList.contains('dark'));
  const file = { settings: { 'rec.stereo': 'false', 'notif.missed': 'false', 'app.theme': JSON.stringify(wasDark ? 'light' : 'dark') } };
  writeFileSync(configPath, JSON.stringify(file));
  await s.page.locator('[data-action="import"]').click();
  await s.page.locator('[data-action="import"]').getByText('Importado: 0 contatos, 0 teclas, 3 ajustes').waitFor();
  await s.until(async () => (await s.page.evaluate(() => document.documentElement.classList.contains('dark'))) !== wasDark, 'the imported theme');
  await s.screenshot('system-after-import');
  // Without a reload: the tabs read the page's settings as they come.
  for (const [tab, label] of [['recording', 'Gravação estéreo'], ['notifications', 'Chamada perdida']]) {
    await s.page.locator(`[data-tab-button="${tab}"]`).click();
    assert.equal(await s.page.getByRole('switch', { name: label }).getAttribute('aria-checked'), 'false', label);
  }
});

test('a webhook address the core refuses is neither kept nor shown', async () => {
  await openSettings(s, 'integrations');
  const field = s.page.getByLabel('URL do webhook');
  const save = s.page.getByRole('button', { name: 'Salvar', exact: true });
  await field.fill('ftp://nope');
  await save.click();
  await s.page.locator('[data-toast="error"]').waitFor();
  await s.until(async () => (await field.inputValue()) === '', 'the refused address gone from the field');
  assert.equal(await s.invoke('get_setting', { key: 'int.webhookUrl' }), null);
  await openSettings(s, 'integrations');
  assert.equal(await s.page.getByLabel('URL do webhook').inputValue(), '');
});

test('a critical update where this installation cannot install is a notice that closes; where it can, a failed install offers quit or go on', async () => {
  const home = s.home;
  const service = await startUpdateService(home);
  // A per-user installation the bridge may write to, for the second half.
  const root = join(home, 'install');
  mkdirSync(join(root, 'versions', '0.1.0', 'bin'), { recursive: true });
  symlinkSync('versions/0.1.0', join(root, 'current'));
  for (const [installRoot, installable] of [[null, false], [root, true]]) {
    const other = new Session();
    try {
      const env = {
        ORLENTIC_TEST_UPDATE_URL: service.url,
        ORLENTIC_TEST_CA_FILE: service.ca,
        ORLENTIC_TEST_UPDATE_PUBKEY: TEST_UPDATE_KEY,
      };
      if (installRoot) env.ORLENTIC_TEST_INSTALL_ROOT = installRoot;
      await other.start({ env });
      await other.open('/');
      await other.ready();
      await other.invoke('set_setting', { key: 'tel.enabled', value: 'false' });
      const info = await other.invoke('updater_check');
      assert.equal(info.installable, installable);
      // The framework's check answers the same release, in its own form.
      assert.deepEqual(await other.invoke('plugin:updater|check'), {
        currentVersion: info.current_version,
        version: '9.9.9',
        date: info.date,
        body: 'Correções de segurança',
      });
      // The page's first check runs 30 s after its first frame: the page's
      // clock is moved on instead of the test waiting for it (a jump made
      // before the check's timer is set finds nothing to run, so it is
      // made again until the dialog shows).
      await other.page.clock.install();
      await other.page.reload();
      await other.ready();
      const dialog = other.page.locator('[data-critical-update]');
      await other.until(async () => {
        await other.page.clock.fastForward(30_000);
        return (await dialog.count()) > 0;
      }, 'the critical update dialog', 60000);
      if (!installable) {
        assert.equal(await dialog.getAttribute('data-critical-update'), 'not-installable');
        assert.equal(await other.page.getByRole('button', { name: 'Instalar e reiniciar' }).count(), 0);
        await other.page.getByRole('button', { name: 'Continuar sem atualizar' }).click();
        await dialog.waitFor({ state: 'detached' });
        continue;
      }
      await other.page.getByRole('button', { name: 'Instalar e reiniciar' }).click();
      await other.page.locator('[data-critical-update="error"]').waitFor({ timeout: 30000 });
      await other.page.getByText('Não foi possível instalar a atualização.').waitFor();
      await other.screenshot('critical-update-failed');
      await other.page.getByRole('button', { name: 'Fechar o programa' }).waitFor();
      await other.page.getByRole('button', { name: 'Continuar sem atualizar' }).click();
      await dialog.waitFor({ state: 'detached' });
      // Nothing covers the page any more.
      assert.equal(await other.page.getByRole('alertdialog').count(), 0);
    } finally {
      await other.stop();
    }
    assert.deepEqual(other.errors, []);
  }
});
