// The accessibility check: axe-core, run in Debian's chromium against the
// real core behind the test bridge, over the screens a user meets first and
// most (welcome, home, a call, history, contacts, settings, the palette) in
// both layouts. A violation of the rules below fails the suite with the rule
// and the nodes it found.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { Session } from './support/harness.mjs';
import { Kamailio, MediaPeer, Sipp, calledParty } from './support/sip-peers.mjs';

const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

// The rules a screen is held to: names that hold what they show, contrast
// of small text, headings and landmarks, and the ARIA a role allows.
const RULES = [
  'label-content-name-mismatch', 'color-contrast', 'heading-order', 'page-has-heading-one', 'region',
  'landmark-one-main', 'landmark-unique', 'aria-prohibited-attr', 'aria-allowed-attr', 'aria-required-attr',
  'button-name', 'link-name', 'label', 'image-alt', 'duplicate-id-aria', 'nested-interactive',
];

const s = new Session();
let kamailio;
const peers = [];

async function violations() {
  if (!(await s.page.evaluate(() => 'axe' in window))) await s.page.evaluate(axeSource);
  // Transitions settle first: a fading colour is no colour to measure.
  await new Promise((r) => setTimeout(r, 400));
  return s.page.evaluate(async (rules) => {
    const result = await window.axe.run(document, { runOnly: { type: 'rule', values: rules }, resultTypes: ['violations'] });
    const node = (n) => `${n.html.slice(0, 160)} ${n.failureSummary.split('\n').slice(1, 2).join('')}`;
    return result.violations.map((v) => `${v.id} (${v.nodes.length}): ${v.nodes.slice(0, 6).map(node).join(' | ')}`);
  }, RULES);
}

async function check(what) {
  // One main landmark and one level-one heading, as a screen reader's user
  // finds their way: axe asks for at least one of each.
  const counts = await s.page.evaluate(() => ({
    main: document.querySelectorAll('main, [role="main"]').length,
    h1: document.querySelectorAll('h1, [role="heading"][aria-level="1"]').length,
  }));
  assert.deepEqual(counts, { main: 1, h1: 1 }, what);
  for (const dark of [false, true]) {
    await s.page.evaluate((d) => document.documentElement.classList.toggle('dark', d), dark);
    assert.deepEqual(await violations(), [], `${what}, ${dark ? 'dark' : 'light'}`);
  }
  await s.page.evaluate(() => document.documentElement.classList.remove('dark'));
}

async function layout(mode) {
  await s.invoke('set_setting', { key: 'layout.mode', value: JSON.stringify(mode) });
  await s.page.setViewportSize(mode === 'compact' ? { width: 480, height: 720 } : { width: 1200, height: 760 });
  await s.open('/');
  await s.page.reload();
  await s.ready();
}

// Every settings tab the user can open, each as its own screen: the compact
// layout shows one tab at a time behind the list, the expanded one beside it.
async function settingsTabs(mode) {
  await s.open('/settings');
  const buttons = s.page.locator('[data-tab-button]');
  await buttons.first().waitFor();
  const ids = await buttons.evaluateAll((all) => all.map((b) => b.getAttribute('data-tab-button')));
  assert.ok(ids.length >= 10, `settings tabs ${ids}`);
  for (const id of ids) {
    await s.page.locator(`[data-tab-button="${id}"]`).click();
    await s.page.locator(`[data-tab="${id}"]`).waitFor();
    await s.page.waitForLoadState('networkidle').catch(() => {});
    await check(`settings tab ${id} ${mode}`);
    if (mode === 'compact') await s.page.locator('[data-view="settings"] > div > button').first().click();
  }
}

before(async () => {
  await s.start({ env: { ORLENTIC_TEST_SIP_BIND: '127.0.0.1', ORLENTIC_TEST_AUDIO: 'null:tone=440' } });
  await s.open('/');
  await s.ready();
  await s.invoke('set_setting', { key: 'tel.enabled', value: 'false' });
  await s.page.reload();
  await s.ready();
});

after(async () => {
  await Promise.all(peers.map((p) => p.stop()));
  await s.stop();
  await kamailio?.stop();
  assert.deepEqual(s.errors, []);
});

test('the welcome screen of a first start, in both layouts', async () => {
  for (const mode of ['expanded', 'compact']) {
    await layout(mode);
    await s.page.locator('[data-view="welcome"]').waitFor();
    await check(`welcome ${mode}`);
  }
});

test('home, history, contacts, settings and the palette, in both layouts', async () => {
  kamailio = await new Kamailio(s.home).start();
  await s.invoke('save_account', {
    account: { id: 'a1', displayName: 'Alice', sipUser: 'alice', sipDomain: '127.0.0.1', sipPassword: 'alicepw',
      transport: 'UDP', port: kamailio.port, registerOnStart: true, srtpMode: 'disabled' },
  });
  await s.invoke('save_contact', {
    contact: { id: 'k1', name: 'Ana Souza', extension: '2001', phone: '(11) 5555-12 34', department: 'Vendas', email: null,
      avatarUrl: null, speedDial: null, isProvisioned: false, blfEnabled: false, source: 'local' },
    accountId: null,
  });
  const t = Math.floor(Date.now() / 1000);
  s.sql(`INSERT INTO call_history (id, account_id, direction, remote_number, remote_name, started_at, ended_at, duration_seconds)
         VALUES ('h1', NULL, 'inbound', '2001', 'Ana', '${t - 60}', '${t - 30}', 65),
                ('h2', NULL, 'missed', '5511999990000', NULL, '${t - 120}', '${t - 120}', 0);`);
  for (const mode of ['expanded', 'compact']) {
    await layout(mode);
    await s.until(async () => (await s.page.getByText('1/1 conectada').count()) > 0, 'alice registered');
    await check(`home ${mode}`);
    for (const route of ['/history', '/contacts', '/settings']) {
      await s.open(route);
      await s.page.locator('main').first().waitFor();
      await s.page.waitForLoadState('networkidle').catch(() => {});
      await check(`${route} ${mode}`);
    }
    await settingsTabs(mode);
    await s.open('/');
    await s.page.locator('body').press('Control+k');
    await s.page.getByTestId('command-palette').waitFor();
    await check(`the palette ${mode}`);
    await s.page.keyboard.press('Escape');
  }
});

test('a call on screen, in both layouts', async () => {
  const media = await new MediaPeer().start();
  peers.push(media);
  for (const mode of ['expanded', 'compact']) {
    await layout(mode);
    await s.until(async () => (await s.page.getByText('1/1 conectada').count()) > 0, 'alice registered');
    const uas = await new Sipp(join(s.home, `sipp-${mode}`), calledParty({ rtpPort: media.port, ringMs: 200 })).start();
    peers.push(uas);
    const field = s.page.getByPlaceholder(mode === 'compact' ? 'Discar' : 'Buscar contato ou discar número', { exact: true });
    await field.fill(String(uas.port));
    await field.press('Enter');
    await s.page.locator('[data-call-state="active"]').waitFor({ timeout: 20000 });
    await check(`a call ${mode}`);
    await s.page.locator('[data-hangup-row] button').last().click();
    await s.page.locator('[data-call-state]').waitFor({ state: 'detached', timeout: 20000 });
  }
});
