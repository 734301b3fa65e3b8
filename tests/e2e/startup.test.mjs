// The start-up of the main window end to end, in Debian's chromium against
// the real core behind the test bridge: the analytics question on a first
// start, the window's sizing for the compact layout and a saved geometry
// brought back by the next start on the same data, the idle PIN lock that
// keys cannot get past, the agent's session kept over a reload, and the
// accounts registered one after the other against kamailio before the busy
// lamps subscribe again.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Session } from './support/harness.mjs';
import { FakeCallCentre } from './support/call-centre.mjs';
import { Kamailio } from './support/sip-peers.mjs';

let s = new Session();
const pause = (ms) => new Promise((r) => setTimeout(r, ms));
const analytics = (log) => log.filter((e) => e.cmd === 'plugin:analytics|track_event');
// The operations that change the main window, as [name, arguments].
const windowChanges = (log) =>
  log
    .filter((e) => e.window === 'main' && /^plugin:window\|(set_|center|unmaximize)/.test(e.cmd))
    .map((e) => [e.cmd.slice('plugin:window|'.length), e.args]);

after(async () => {
  await s.stop();
  assert.deepEqual(s.errors, []);
});

async function reload() {
  await s.page.reload();
  await s.ready();
}

// A start sizes the window over several hundred milliseconds, and the page
// before a reload may still be doing so: its last steps must not land in the
// log that the next check reads.
async function windowSettled() {
  let seen = -1;
  for (let i = 0; i < 20; i++) {
    const now = windowChanges(await s.windowLog()).length;
    if (now === seen) return;
    seen = now;
    await pause(800);
  }
  throw new Error('the window kept changing');
}

// The analytics service of a build that has one: it takes every batch.
let analyticsService;
async function startAnalyticsService() {
  analyticsService = http.createServer((req, res) => {
    req.resume();
    req.on('end', () => res.end('{}'));
  });
  await new Promise((resolve) => analyticsService.listen(0, '127.0.0.1', resolve));
  return `http://127.0.0.1:${analyticsService.address().port}`;
}
after(() => analyticsService?.close());

test('first start: the consent card; refusing sends nothing, sharing sends app_opened', async () => {
  await s.start({ env: { ORLENTIC_TEST_ANALYTICS_URL: await startAnalyticsService() } });
  await s.open('/');
  await s.ready();
  const card = s.page.getByRole('dialog', { name: /Ajude a melhorar o/ });
  await card.waitFor();
  await card.getByRole('button', { name: 'Não compartilhar' }).click();
  await card.waitFor({ state: 'detached' });
  assert.equal(await s.invoke('get_setting', { key: 'tel.enabled' }), 'false');
  // A start with the refusal stored asks nothing and sends nothing either.
  await s.windowLog({ clear: true });
  await reload();
  await s.until(async () => windowChanges(await s.windowLog()).length > 0, 'the second start');
  await pause(1000);
  assert.equal(await card.count(), 0);
  assert.deepEqual(analytics(await s.windowLog()), []);

  // Without a stored choice the card asks again; sharing sends the opening.
  s.sql("DELETE FROM settings WHERE key = 'tel.enabled';");
  await reload();
  await card.getByRole('button', { name: 'Compartilhar', exact: true }).click();
  const opened = await s.until(
    async () => analytics(await s.windowLog()).find((e) => e.args.event === 'app_opened'),
    'app_opened',
  );
  assert.equal(opened.args.props.consent_just_granted, 1);
  assert.ok(Number.isInteger(opened.args.props.cold_start_ms) && opened.args.props.cold_start_ms >= 0);
  assert.equal(await s.invoke('get_setting', { key: 'tel.enabled' }), 'true');
});

test('the compact layout sizes the window; the geometry saved later comes back at the next start', async () => {
  await windowSettled();
  await s.invoke('set_setting', { key: 'layout.mode', value: '"compact"' });
  await s.windowLog({ clear: true });
  await reload();
  // The layout's sizing is among the start's steps that follow the first
  // frame, which a busy machine can hold back; the log shows what came instead.
  await s.until(async () => windowChanges(await s.windowLog()).some(([name]) => name === 'center'), 'the centring', 40000)
    .catch(async (error) => { throw new Error(`${error.message}: ${JSON.stringify(windowChanges(await s.windowLog()))}`); });
  assert.deepEqual(windowChanges(await s.windowLog()), [
    ['set_resizable', { value: true }],
    ['set_min_size', { width: 0, height: 0 }],
    ['set_size', { width: 480, height: 720 }],
    ['set_min_size', { width: 380, height: 560 }],
    ['center', {}],
  ]);
  assert.deepEqual(await s.invoke('plugin:window|outer_position'), { x: 720, y: 180 });
  // The sizing stored no geometry of its own.
  assert.equal(await s.invoke('get_setting', { key: 'window.state' }), 'null');

  // The user moves and resizes the window once the layout's block is over.
  await pause(2100);
  await s.windowEvent('main', 'resize', { width: 700, height: 800 });
  await s.windowEvent('main', 'move', { x: 100, y: 60 });
  const saved = { width: 700, height: 800, x: 100, y: 60 };
  await s.until(
    async () => JSON.stringify(JSON.parse(await s.invoke('get_setting', { key: 'window.state' }))) === JSON.stringify(saved),
    'the saved geometry',
  );

  const home = s.home;
  await s.stop({ keepHome: true });
  const errors = s.errors;
  s = new Session();
  await s.start({ home });
  s.errors.push(...errors);
  await s.open('/');
  await s.ready();
  await s.until(async () => windowChanges(await s.windowLog()).some(([name]) => name === 'set_position'), 'the restore');
  assert.deepEqual(windowChanges(await s.windowLog()), [
    ['set_min_size', { width: 380, height: 560 }],
    ['set_size', { width: 700, height: 800 }],
    ['set_position', { x: 100, y: 60 }],
  ]);
  assert.deepEqual(await s.invoke('plugin:window|inner_size'), { width: 700, height: 800 });
});

test('the PIN lock after the idle time holds back Escape, mod+K and softkeys; the right PIN unlocks', async () => {
  await s.invoke('pin_set', { pin: '1234' });
  // Three seconds of idleness: the tracker's next look locks.
  await s.invoke('set_setting', { key: 'security.auto_lock_minutes', value: '0.05' });
  await s.invoke('save_softkey', {
    softkey: { id: 0, position: 2, label: 'Não perturbe', icon: null, actionType: 'dnd', actionValue: 'on', isActive: true },
  });
  // The page looks for idleness every 15 s: its clock is moved on to the
  // next look instead of the test waiting for it (a jump made before the
  // page's tracker started finds nothing to run, so it is made again).
  await s.page.clock.install();
  await reload();
  const lock = s.page.getByTestId('pin-lock');
  await s.until(async () => {
    await s.page.clock.fastForward(15_000);
    return lock.isVisible();
  }, 'the lock after the idle time', 30000);
  await lock.getByText('Aplicativo bloqueado').waitFor();

  for (const key of ['Escape', 'Control+k', 'F2']) await s.page.keyboard.press(key);
  await pause(500);
  assert.equal(await lock.isVisible(), true);
  assert.equal(await s.page.getByTestId('command-palette').count(), 0);
  assert.equal(await s.invoke('sip_get_dnd'), false);

  // The wrong-PIN line shows for 600 ms only, which a busy machine's polling
  // can miss: the page itself notes it when it comes.
  await s.page.evaluate(() => {
    window.wrongPinShown = new Promise((resolve) => {
      const shown = () => document.querySelector('[data-testid="pin-lock"]')?.textContent.includes('PIN incorreto, tente novamente');
      const observer = new MutationObserver(() => {
        if (!shown()) return;
        observer.disconnect();
        resolve(true);
      });
      observer.observe(document.body, { subtree: true, childList: true, characterData: true });
      setTimeout(() => resolve(false), 60000);
    });
  });
  for (const key of ['9', '9', '9', '9', 'Enter']) await s.page.keyboard.press(key);
  assert.equal(await s.page.evaluate(() => window.wrongPinShown), true, 'the wrong-PIN line');
  // The wrong entry is wiped a moment later; the next one starts after that.
  await lock.getByText('Digite seu PIN para desbloquear').waitFor();
  for (const key of ['1', '2', '3', '4', 'Enter']) await s.page.keyboard.press(key);
  await lock.waitFor({ state: 'detached' });

  // Unlocked, the same keys act.
  await s.page.keyboard.press('F2');
  await s.until(() => s.invoke('sip_get_dnd'), 'the softkey switching do-not-disturb on');
  await s.page.keyboard.press('Control+k');
  await s.page.getByTestId('command-palette').waitFor();
  await s.page.keyboard.press('Escape');
  await s.invoke('pin_clear', { current: '1234' });
  await s.invoke('sip_set_dnd', { enabled: false });
});

test('a reload while the core holds the agent session does not log in again', async () => {
  const centre = await new FakeCallCentre().start();
  try {
    await s.invoke('agent_set_remembered', {
      server: centre.url, login: 'ana', ramal: '2001', rememberPassword: true, autoLogin: true, password: 's3nha',
    });
    await reload();
    await s.until(() => s.invoke('agent_get_status'), 'the automatic log-in', 20000);
    assert.equal(centre.received('POST /services/rest/login').length, 1);
    await s.windowLog({ clear: true });
    await reload();
    await s.until(async () => (await s.windowLog()).length > 0, 'the page after the reload');
    await pause(1500);
    assert.equal(centre.received('POST /services/rest/login').length, 1);
    assert.equal((await s.invoke('agent_get_status')).login, 'ana');
    await s.invoke('agent_logout');
  } finally {
    await centre.stop();
  }
});

test('accounts that register on start do so in list order, then the busy lamps subscribe again', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'orlentic-kam-'));
  const kamailio = await new Kamailio(dir).start();
  try {
    const account = (user) => ({
      id: user, displayName: user, sipUser: user, sipDomain: '127.0.0.1', sipPassword: `${user}pw`, authUser: null,
      outboundProxy: null, transport: 'UDP', port: kamailio.port, registerOnStart: true, srtpMode: 'disabled',
    });
    await s.invoke('save_account', { account: account('bob') });
    await s.invoke('save_account', { account: account('alice') });
    await s.invoke('set_default_account', { id: 'alice' });
    await s.invoke('save_contact', {
      contact: {
        id: '', name: 'Bruno', extension: '2002', phone: null, email: null, department: null, avatarUrl: null,
        speedDial: null, isProvisioned: false, blfEnabled: true, source: 'manual',
      },
    });
    const order = (await s.invoke('get_accounts')).filter((a) => a.registerOnStart).map((a) => a.id);
    assert.deepEqual([...order].sort(), ['alice', 'bob']);
    await reload();
    // Each account's message-waiting subscription comes too; the lamp's is the one to 2002.
    await s.until(() => kamailio.notices().some((n) => n.startsWith('SUB ') && / 2002$/.test(n)), 'the busy-lamp subscription', 20000);
    await s.until(() => order.every((id) => kamailio.notices().includes(`REGOK ${id}`)), 'both registrations', 20000);
    const notices = kamailio.notices();
    // One account's registration is under way before the next one's starts.
    const asked = notices.filter((n) => n.startsWith('REGISTER')).map((n) => n.split(' ')[1]);
    assert.deepEqual(asked.slice(0, 2), order, notices.join(', '));
    // The lamps are asked for once every account's registration was sent;
    // its answer may come later.
    const lastRegister = Math.max(...order.map((id) => notices.indexOf(`REGISTER ${id}`)));
    // The lamp's URI is on the default account's domain; the SIP stack picks the account that sends it.
    const subscribe = notices.findIndex((n) => / 2002$/.test(n) && n.startsWith('SUB '));
    assert.ok(subscribe > lastRegister, notices.join(', '));
  } finally {
    await kamailio.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});
