// The settings screen end to end: Debian's chromium on the test bridge with
// the real core, and a kamailio registrar on loopback.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import https from 'node:https';
import { createInterface } from 'node:readline';
import { newBrowserContext, TEST_UPDATE_KEY, waitFor } from './support/harness.mjs';
import { Kamailio, throwawayCertificate } from './support/sip-peers.mjs';

const bridgeBinary = process.env.ORLENTIC_TEST_BRIDGE ?? new URL('../../build/bin/orlentic-test-bridge', import.meta.url).pathname;
const artifacts = process.env.ORLENTIC_ARTIFACTS ?? new URL('../../build/artifacts', import.meta.url).pathname;

let home;
let bridge;
let info;
let context;
let page;
let kamailio;
let sipPort;
let updates;
const updateRequests = [];
// The save dialog answers this folder and the page's suggested name in it,
// the open dialog the configuration file.
const savedDir = () => join(home, 'saved');
const openPath = () => join(home, 'config.json');
const savedFile = (pattern) => readdirSync(savedDir()).filter((name) => pattern.test(name)).map((name) => join(savedDir(), name));

function kamailioLog() {
  return kamailio.log();
}

const count = (text, needle) => text.split(needle).length - 1;

async function startKamailio() {
  kamailio = await new Kamailio(home).start();
  sipPort = kamailio.port;
}

// An update service over HTTPS with a throwaway CA: the release endpoint
// answers 204 (nothing newer), everything else 404.
async function startUpdateService() {
  const certificate = throwawayCertificate(join(home, 'tls'));
  updates = https.createServer({ key: readFileSync(certificate.key), cert: readFileSync(certificate.cert) }, (req, res) => {
    updateRequests.push(req.url);
    res.statusCode = /^\/updates\/stable\/linux\/[^/]+\/[^/]+$/.test(req.url) ? 204 : 404;
    res.end();
  });
  await new Promise((resolve) => updates.listen(0, '127.0.0.1', resolve));
  return { url: `https://127.0.0.1:${updates.address().port}/updates`, ca: certificate.ca };
}

function startBridge(service) {
  return new Promise((resolve, reject) => {
    bridge = spawn(bridgeBinary, [], {
      env: {
        ...process.env, XDG_DATA_HOME: join(home, 'data'), HOME: home, ORLENTIC_TEST_SAVE_PATH: savedDir(),
        ORLENTIC_TEST_OPEN_PATH: openPath(),
        ORLENTIC_TEST_UPDATE_URL: service.url, ORLENTIC_TEST_CA_FILE: service.ca, ORLENTIC_TEST_UPDATE_PUBKEY: TEST_UPDATE_KEY,
      },
      stdio: ['pipe', 'pipe', 'inherit'],
    });
    bridge.once('error', reject);
    bridge.once('exit', (code) => reject(new Error(`bridge ended early with ${code}`)));
    createInterface({ input: bridge.stdout }).once('line', (line) => resolve(JSON.parse(line)));
  });
}

async function openSettings(tab) {
  // A change of the hash alone would keep the page and its stores.
  await page.goto(`${info.url}#/settings`);
  await page.reload();
  await page.getByTestId('settings-view').waitFor({ timeout: 15000 });
  if (tab) await page.locator(`[data-tab-button="${tab}"]`).click();
}

/** The commands the page sent, as the bridge's WebSocket carried them. */
function sent(name) {
  return page.evaluate((n) => window.__sent.filter((m) => m.cmd === n), name);
}

const core = (cmd, args = {}) => page.evaluate(([c, a]) => window.orlentic.invoke(c, a), [cmd, args]);

before(async () => {
  home = mkdtempSync(join(tmpdir(), 'orlentic-settings-'));
  mkdirSync(savedDir());
  mkdirSync(artifacts, { recursive: true });
  await startKamailio();
  info = await startBridge(await startUpdateService());
  context = await newBrowserContext();
  await context.addInitScript(() => {
    window.__sent = [];
    const send = WebSocket.prototype.send;
    WebSocket.prototype.send = function (data) {
      try { window.__sent.push(JSON.parse(data)); } catch { /* not a command */ }
      return send.call(this, data);
    };
  });
  page = await context.newPage();
  // The analytics question is answered once, as on a first start, so that
  // its card covers none of the tabs under test.
  await page.goto(info.url);
  await waitFor(() => page.evaluate(() => window.orlentic !== undefined), 'the bridge');
  await core('set_setting', { key: 'tel.enabled', value: 'false' });
});

after(async () => {
  await context?.close();
  if (bridge && bridge.exitCode === null) {
    bridge.removeAllListeners('exit');
    const ended = new Promise((resolve) => bridge.once('exit', resolve));
    bridge.stdin.end();
    await ended;
  }
  await kamailio?.stop();
  await new Promise((resolve) => (updates ? updates.close(resolve) : resolve()));
  rmSync(home, { recursive: true, force: true });
});

async function fillAccount(values) {
  const form = page.locator('form[aria-label]');
  for (const [placeholder, value] of Object.entries(values)) await form.getByPlaceholder(placeholder, { exact: true }).fill(value);
  return form;
}

test('accounts: TLS proposes 5061 and optional SRTP; UDP accounts register, with the switch off too', async () => {
  await openSettings('accounts');
  await page.getByRole('button', { name: 'Adicionar' }).click();
  let form = await fillAccount({ 'Nome de exibição': 'Secure', 'Usuário SIP': 'carol', 'Domínio': 'sip.invalid', 'Senha': 'x' });
  await form.getByRole('radio', { name: 'TLS' }).click();
  assert.equal(await form.getByLabel('Porta').inputValue(), '5061');
  assert.equal(await form.getByRole('radio', { name: 'Opcional' }).getAttribute('aria-checked'), 'true');
  await form.getByRole('button', { name: 'Registrar' }).click();
  await page.locator('[data-account="carol"]').waitFor();
  const carol = (await core('get_accounts')).find((a) => a.sipUser === 'carol');
  assert.equal(carol.port, 5061);
  assert.equal(carol.srtpMode, 'optional');
  assert.equal(carol.transport, 'TLS');

  await page.getByRole('button', { name: 'Adicionar' }).click();
  form = await fillAccount({ 'Nome de exibição': 'Alice', 'Usuário SIP': 'alice', 'Domínio': '127.0.0.1', 'Senha': 'alicepw' });
  await form.getByRole('radio', { name: 'TLS' }).click();
  await form.getByRole('radio', { name: 'UDP' }).click();
  assert.equal(await form.getByLabel('Porta').inputValue(), '5060');
  await form.getByLabel('Porta').fill(String(sipPort));
  await form.getByRole('button', { name: 'Registrar' }).click();
  await waitFor(() => kamailioLog().includes('REGOK alice'), 'alice registered');

  await page.getByRole('button', { name: 'Adicionar' }).click();
  form = await fillAccount({ 'Usuário SIP': 'bob', 'Domínio': '127.0.0.1', 'Senha': 'bobpw' });
  await form.getByLabel('Porta').fill(String(sipPort));
  await form.getByRole('switch', { name: 'Registro automático' }).click();
  await form.getByRole('button', { name: 'Registrar' }).click();
  await waitFor(() => kamailioLog().includes('REGOK bob'), 'bob registered once with its switch off');
  const bob = (await core('get_accounts')).find((a) => a.sipUser === 'bob');
  assert.equal(bob.registerOnStart, false);
  assert.equal(bob.displayName, 'bob');
});

test('accounts: editing with an empty password keeps the stored one', async () => {
  const before = count(kamailioLog(), 'REGOK alice');
  const row = page.locator('[data-account="alice"]');
  await row.hover();
  await row.getByRole('button', { name: 'Editar' }).click();
  const form = page.locator('form[aria-label]');
  assert.equal(await form.getByPlaceholder('Senha (em branco = manter)').inputValue(), '');
  await form.getByPlaceholder('Nome de exibição', { exact: true }).fill('Alice Edited');
  await form.getByRole('button', { name: 'Salvar' }).click();
  await page.locator('[data-account="alice"]').getByText('Alice Edited').waitFor();
  await waitFor(() => count(kamailioLog(), 'REGOK alice') > before, 'alice registered again with the kept password');
  assert.ok(!kamailioLog().includes('REGFAIL alice'));
  const saved = (await sent('save_account')).at(-1);
  assert.equal(saved.args.account.sipPassword, null);
});

test('diagnostics: the ladder shows the REGISTER and its 200 from the engine, and the bundle is saved', async () => {
  await openSettings('diagnostics');
  const list = page.getByTestId('trace-list');
  const register = list.locator('button[data-label="REGISTER"]');
  await register.first().waitFor({ timeout: 15000 });
  await list.locator('button[data-label="200 OK"]').first().waitFor();
  await register.first().click();
  assert.match(await page.getByTestId('trace-raw').textContent(), /^REGISTER sip:/);
  // With the message's panel open the ladder is narrow: the registrar's long
  // challenge badge still leaves every row's remote column inside the list.
  const challenge = list.locator('button[data-label="401 Unauthorized"]').first();
  await challenge.waitFor();
  const overflow = await list.evaluate((element) => {
    const edge = element.getBoundingClientRect().right;
    return [...element.querySelectorAll('button[data-seq]')]
      .map((row) => ({ label: row.dataset.label, right: row.lastElementChild.getBoundingClientRect().right, edge }))
      .filter((row) => row.right > row.edge + 0.5);
  });
  assert.deepEqual(overflow, []);
  const label = await challenge.evaluate((row) => {
    const text = row.querySelector('[title]').firstElementChild;
    return { text: text.textContent, shown: text.clientWidth, whole: text.scrollWidth };
  });
  assert.ok(label.shown > 0 && label.whole <= label.shown, `the challenge's label is cut: ${JSON.stringify(label)}`);

  await page.getByRole('button', { name: 'Salvar pacote' }).click();
  await page.getByText(/Pacote salvo: \d+ arquivos, \d+ KB/).waitFor({ timeout: 15000 });
  const [bundle] = savedFile(/^orlentic-diagnostics-.*\.zip$/);
  assert.ok(statSync(bundle).size > 0);
  assert.equal(readFileSync(bundle).subarray(0, 2).toString(), 'PK');
});

test('system: log lines, the log level, export and import of the configuration', async () => {
  await openSettings('system');
  await page.getByRole('button', { name: /Visualizador de logs/ }).click();
  // An entry line, not the empty placeholder shown until the first read answers.
  await page.getByTestId('log-lines').locator('div:has(span)').first().waitFor();
  assert.notEqual(await page.getByTestId('log-lines').textContent(), 'Sem logs');

  await page.getByRole('button', { name: 'Nível de log' }).click();
  await page.getByRole('option', { name: 'Debug' }).click();
  await waitFor(async () => (await sent('set_log_level')).some((m) => m.args.level === 5), 'set_log_level 5');

  await page.locator('[data-action="export"]').click();
  await page.getByText('Exportado!').waitFor();
  const [file] = savedFile(/^orlentic-\d+\.json$/);
  await page.getByText(`Salvo em ${file}`).waitFor();
  JSON.parse(readFileSync(file, 'utf8'));

  copyFileSync(file, openPath());
  await page.locator('[data-action="import"]').click();
  await page.locator('[data-action="import"]').filter({ hasText: /\d/ }).waitFor();
});

test('system: the updater section reports the version as up to date against the update service', async () => {
  await openSettings('system');
  await page.getByRole('button', { name: 'Verificar' }).click();
  await page.getByText('Você está na versão mais recente.').waitFor({ timeout: 20000 });
  assert.ok(updateRequests.some((u) => u.startsWith('/updates/stable/linux/')), updateRequests.join(' '));
});

test('a managed configuration hides the account controls, makes the network tab inert and unlocks with the admin password', async () => {
  await core('provisioning_import_content', {
    content: JSON.stringify({ version: '1.0', managed: true, admin_password: 's3cret-admin', managed_settings: { 'net.stun': 'stun.corp.example' } }),
  });
  await openSettings('accounts');
  await page.getByText('Configuração gerenciada').waitFor();
  assert.equal(await page.getByRole('button', { name: 'Adicionar' }).count(), 0);
  assert.equal(await page.getByRole('switch', { name: 'Registro automático' }).count(), 0);

  await page.locator('[data-tab-button="network"]').click();
  const stun = page.getByRole('switch', { name: 'STUN habilitado' });
  const was = await stun.getAttribute('aria-checked');
  await stun.click({ force: true });
  assert.equal(await stun.getAttribute('aria-checked'), was);
  const turn = page.getByPlaceholder('Servidor TURN (opcional)');
  assert.ok(await turn.isDisabled());

  await page.getByRole('button', { name: 'Desbloquear' }).click();
  await page.getByRole('dialog').locator('input').fill('wrong');
  await page.getByRole('button', { name: 'Confirmar' }).click();
  await page.getByText('Senha incorreta').waitFor();
  await page.getByRole('button', { name: 'Desbloquear' }).click();
  await page.getByRole('dialog').locator('input').fill('s3cret-admin');
  await page.getByRole('button', { name: 'Confirmar' }).click();
  await page.getByText('Configuração desbloqueada').waitFor();
  await page.getByText('Configuração gerenciada').waitFor({ state: 'detached' });
  assert.ok(!(await turn.isDisabled()));
});

// One test a theme.
for (const theme of ['light', 'dark']) {
  test(`screenshots of every tab, both layouts, ${theme}`, async () => {
    const tabs = ['accounts', 'network', 'integrations', 'audio', 'video', 'recording', 'notifications', 'appearance',
      'softkeys', 'diagnostics', 'security', 'system'];
    for (const [layout, size] of [['expanded', { width: 1200, height: 760 }], ['compact', { width: 480, height: 720 }]]) {
      await core('set_setting', { key: 'app.theme', value: JSON.stringify(theme) });
      await core('set_setting', { key: 'layout.mode', value: JSON.stringify(layout) });
      await page.setViewportSize(size);
      // The page reads the theme and the layout at its start: one start for
      // each pair, then every tab through the screens as a user goes.
      await openSettings();
      for (const tab of tabs) {
        // Leaving the screen forgets the open tab: the compact layout shows its cards again.
        await page.evaluate(() => { location.hash = '#/'; });
        await page.getByTestId('settings-view').waitFor({ state: 'detached' });
        await page.evaluate(() => { location.hash = '#/settings'; });
        await page.locator(`[data-tab-button="${tab}"]`).click();
        await page.locator(`[data-tab="${tab}"]`).waitFor();
        await page.screenshot({ path: join(artifacts, `settings-${tab}-${layout}-${theme}.png`) });
      }
    }
    await core('set_setting', { key: 'layout.mode', value: JSON.stringify('expanded') });
    assert.ok(existsSync(join(artifacts, `settings-system-compact-${theme}.png`)));
  });
}
