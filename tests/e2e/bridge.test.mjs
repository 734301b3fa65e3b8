// Debian's chromium, driven by playwright-core, loads the interface from the
// test bridge and talks to the real core: invoke round trips, an event, the
// frame's routing, its error card and text-only names, the dispatcher's edge
// cases, and the bridge's own guards.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import http from 'node:http';
import { createInterface } from 'node:readline';
import { newBrowserContext, waitFor } from './support/harness.mjs';

const bridgeBinary = process.env.ORLENTIC_TEST_BRIDGE ?? new URL('../../build/bin/orlentic-test-bridge', import.meta.url).pathname;
const casesFile = process.env.ORLENTIC_DISPATCHER_CASES ?? new URL('../../core/tests/data/dispatcher_cases.json', import.meta.url).pathname;

let home;
let bridge;
let info;
let context;
let page;

function startBridge() {
  return new Promise((resolve, reject) => {
    bridge = spawn(bridgeBinary, [], {
      env: { ...process.env, XDG_DATA_HOME: join(home, 'data') },
      stdio: ['pipe', 'pipe', 'inherit'],
    });
    bridge.once('error', reject);
    bridge.once('exit', (code) => reject(new Error(`bridge ended early with ${code}`)));
    createInterface({ input: bridge.stdout }).once('line', (line) => resolve(JSON.parse(line)));
  });
}

before(async () => {
  home = mkdtempSync(join(tmpdir(), 'orlentic-e2e-'));
  info = await startBridge();
  context = await newBrowserContext();
  page = await context.newPage();
  await page.goto(info.url);
  // The analytics question is answered once, as on a first start, so that
  // its card covers none of the views under test.
  await setSetting('tel.enabled', false);
  await page.reload();
});

after(async () => {
  await context?.close();
  if (bridge && bridge.exitCode === null) {
    bridge.removeAllListeners('exit');
    const ended = new Promise((resolve) => bridge.once('exit', resolve));
    bridge.stdin.end();
    await ended;
  }
  rmSync(home, { recursive: true, force: true });
});

const XSS_NAME = '<img src=x onerror=alert(1)>';

async function invokeOnPage(name, args) {
  return page.evaluate(([n, a]) => window.orlentic.invoke(n, a), [name, args]);
}

async function setSetting(key, value) {
  await invokeOnPage('set_setting', { key, value: JSON.stringify(value) });
}

// A new start of the page on `hash` (going to another hash alone would not reload it).
async function reloadOn(hash) {
  await page.goto(`${info.url.split('#')[0]}${hash}`);
  await page.reload();
  await page.locator('[data-layout]').waitFor({ timeout: 15000 });
}

test('the page draws its frame and the core answers it', async () => {
  await page.locator('[data-layout="expanded"]').waitFor({ timeout: 15000 });
  const sys = await invokeOnPage('telemetry_get_system_info', {});
  assert.equal(`${sys.os} ${sys.arch} ${sys.app_version}`.match(/^linux \S+ 0\.9\.6$/) !== null, true);
  await page.getByRole('link', { name: 'Discar' }).waitFor({ timeout: 15000 });
  assert.equal(await page.getByRole('link', { name: 'Discar' }).getAttribute('aria-current'), 'page');
});

test('an event of the core reaches the page\'s listener', async () => {
  await page.evaluate(() => {
    window.__links = [];
    window.orlentic.listen('deep-link://new-url', (urls) => window.__links.push(...urls));
  });
  bridge.stdin.write('["sip:1001"]\n');
  await waitFor(() => page.evaluate(() => window.__links.includes('sip:1001')), 'the deep link');
});

test('an unknown route lands on the root without a new history entry', async () => {
  await reloadOn('#/contacts');
  const before = await page.evaluate(() => history.length);
  await page.evaluate(() => { location.hash = '#/nope'; });
  await waitFor(() => page.evaluate(() => location.hash === '#/'), 'the root route');
  // The hash change itself adds one entry; the redirect replaces it.
  assert.equal(await page.evaluate(() => history.length), before + 1);
  await page.goBack();
  await waitFor(() => page.evaluate(() => location.hash === '#/contacts'), 'the contacts route');
});

test('a view that throws shows the error card, and reloading starts anew', async () => {
  await invokeOnPage('save_account', {
    account: { id: 'zz', displayName: 'zz desk', sipUser: '1001', sipDomain: '127.0.0.1', transport: 'UDP', port: 5060, registerOnStart: true },
  });
  await reloadOn('#/');
  // The badge shows the default account's initials once the accounts are in.
  await page.locator('[data-identity]').filter({ hasText: 'ZZ' }).waitFor({ timeout: 15000 });
  // From the theme button's click on, drawing the identity badge throws
  // (React draws a failed tree a second time before giving up, so it fails
  // every time). Not before the click: the account's registration answer
  // redraws the badge whenever it comes, and would show the card first.
  await page.evaluate(() => {
    const upper = String.prototype.toUpperCase;
    let failing = false;
    const arm = (event) => {
      if (event.target instanceof Element && event.target.closest('[data-action="theme"]')) failing = true;
    };
    document.addEventListener('click', arm, true);
    window.__restoreUpper = () => {
      String.prototype.toUpperCase = upper;
      document.removeEventListener('click', arm, true);
    };
    String.prototype.toUpperCase = function () {
      if (failing && String(this) === 'zz') throw new TypeError('the badge failed');
      return upper.call(this);
    };
  });
  await page.locator('[data-action="theme"]').click();
  await page.getByText('Algo deu errado').waitFor({ timeout: 15000 });
  await page.getByText('O app encontrou um erro inesperado. Você pode tentar recarregar; se continuar, copie os detalhes e reporte.').waitFor();
  await page.getByText('TypeError: the badge failed', { exact: true }).waitFor();
  await page.evaluate(() => window.__restoreUpper());
  await page.getByRole('button', { name: 'Recarregar' }).click();
  await page.locator('[data-layout="expanded"]').waitFor({ timeout: 15000 });
  await invokeOnPage('delete_account', { id: 'zz' });
});

test('outside names show as text, never as markup', async () => {
  const alerts = [];
  page.on('dialog', (dialog) => { alerts.push(dialog.message()); void dialog.dismiss(); });
  const account = (id) => ({ id, displayName: XSS_NAME, sipUser: id, sipDomain: '127.0.0.1', transport: 'UDP', port: 5060, registerOnStart: true });
  await invokeOnPage('save_account', { account: account('x1') });
  await invokeOnPage('save_account', { account: account('x2') });
  await invokeOnPage('save_contact', {
    contact: { id: 'c1', name: XSS_NAME, phone: '5555-1234', isProvisioned: false, blfEnabled: false, source: 'local' },
  });
  const contacts = await invokeOnPage('get_contacts', { search: '1234' });
  assert.equal(contacts[0].name, XSS_NAME);

  // The core keeps an account's display name without markup characters;
  // what it keeps shows as it is.
  const accountName = (await invokeOnPage('get_accounts', {}))[0].displayName;

  // Expanded: the identity menu names the default account.
  await reloadOn('#/');
  await page.locator('[data-identity]').click();
  await page.getByRole('menu').getByText(accountName, { exact: true }).waitFor({ timeout: 15000 });
  await page.keyboard.press('Escape');

  // An agent's name in the badge's menu.
  await invokeOnPage('plugin:event|emit', {
    event: 'agent:session-started',
    payload: { server: 's', login: XSS_NAME, ramal: '2001', nome: XSS_NAME, empresa: null },
  });
  await page.locator('footer').getByText(/2001/).waitFor({ timeout: 15000 });
  await page.locator('[data-identity]').click();
  await page.getByRole('menu').getByText(XSS_NAME, { exact: true }).waitFor({ timeout: 15000 });
  await page.keyboard.press('Escape');
  await invokeOnPage('plugin:event|emit', { event: 'agent:session-ended', payload: { reason: 'user-logout' } });

  // Compact: the account selector lists both accounts by name.
  await setSetting('layout.mode', 'compact');
  await reloadOn('#/');
  await page.locator('[data-layout="compact"]').waitFor();
  // The accounts load after the frame is drawn.
  const listed = page.getByRole('combobox').locator('option');
  await listed.nth(1).waitFor({ state: 'attached', timeout: 15000 });
  assert.deepEqual(await listed.allTextContents(), [accountName, accountName]);

  assert.equal(await page.locator('img[src="x"]').count(), 0);
  assert.deepEqual(alerts, []);
  await setSetting('layout.mode', 'expanded');
  for (const id of ['x1', 'x2']) await invokeOnPage('delete_account', { id });
  await invokeOnPage('delete_contact', { id: 'c1' });
});

test('the dispatcher answers its edge cases, rejections as plain texts', async () => {
  const cases = JSON.parse(readFileSync(casesFile, 'utf8'));
  const answers = await page.evaluate(async (all) => {
    const out = [];
    for (const c of all) {
      try {
        out.push({ ok: await window.orlentic.invoke(c.cmd, c.args) });
      } catch (error) {
        out.push({ err: error, type: typeof error });
      }
    }
    return out;
  }, cases);
  cases.forEach((c, i) => {
    const answer = answers[i];
    if ('err' in c) {
      assert.equal(answer.type, 'string', c.name);
      assert.equal(answer.err, c.err, c.name);
    } else {
      assert.ok('ok' in answer, `${c.name}: ${JSON.stringify(answer)}`);
      const expected = JSON.parse(JSON.stringify(c.ok), (k, v) => (v === '*' ? answer.ok?.[k] : v));
      assert.deepEqual(answer.ok, expected, c.name);
    }
  });
});

function upgrade({ host, origin, token }) {
  return new Promise((resolve) => {
    const request = http.request({
      host: '127.0.0.1',
      port: info.port,
      path: `/__bridge/ws?token=${token}`,
      headers: {
        Host: host, Origin: origin, Connection: 'Upgrade', Upgrade: 'websocket',
        'Sec-WebSocket-Version': '13', 'Sec-WebSocket-Key': 'dGhlIHNhbXBsZSBub25jZQ==',
      },
    });
    request.on('upgrade', (response, socket) => { socket.destroy(); resolve(101); });
    request.on('response', (response) => { response.resume(); resolve(response.statusCode); });
    request.on('error', () => resolve(0));
    request.end();
  });
}

test('the bridge takes connections only with its token, host and origin', async () => {
  const own = `127.0.0.1:${info.port}`;
  assert.equal(await upgrade({ host: own, origin: `http://${own}`, token: info.token }), 101);
  assert.equal(await upgrade({ host: own, origin: `http://${own}`, token: 'wrong' }), 403);
  assert.equal(await upgrade({ host: own, origin: 'http://evil.example', token: info.token }), 403);
  assert.equal(await upgrade({ host: `evil.example:${info.port}`, origin: `http://${own}`, token: info.token }), 421);
});
