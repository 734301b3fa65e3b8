// The floating call window end to end: a call from the home screen through
// kamailio to a sipp that answers, the main window left and focused again
// through the test bridge's windows, and the floating page opened beside the
// main one as the desktop would open it. Then the PIN lock over a call,
// which Escape must not get past to hang up.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Session } from './support/harness.mjs';
import { Kamailio, Sipp } from './support/sip-peers.mjs';

const s = new Session();
let dir;
let kamailio;
let sipp;
let lockSipp;
const pause = (ms) => new Promise((r) => setTimeout(r, ms));

before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'orlentic-peers-'));
  sipp = await new Sipp(join(dir, 'first'), 'uas').start();
  lockSipp = await new Sipp(join(dir, 'locked'), 'uas').start();
  kamailio = await new Kamailio(dir).start({ calls: { 1001: sipp.port, 1002: lockSipp.port } });
  await s.start();
  await s.open('/');
  await s.ready();
  // The analytics question is answered once, as on a first start, so that
  // its card covers none of the screens under test.
  await s.invoke('set_setting', { key: 'tel.enabled', value: 'false' });
  await s.invoke('save_account', {
    account: {
      id: 'alice', displayName: 'Alice', sipUser: 'alice', sipDomain: '127.0.0.1', sipPassword: 'alicepw', authUser: null,
      outboundProxy: null, transport: 'UDP', port: kamailio.port, registerOnStart: true, srtpMode: 'disabled',
    },
  });
  await s.invoke('set_default_account', { id: 'alice' });
  await s.page.reload();
  await s.ready();
  await s.until(() => kamailio.notices().includes('REGOK alice'), 'alice registered');
  // The page dials through the account it shows registered: on a loaded
  // machine the registrar can have answered before the page heard of it.
  await s.until(async () => (await s.page.getByText('1/1 conectada').count()) > 0, 'alice registered on the page');
});

after(async () => {
  await s.stop();
  await sipp?.stop();
  await lockSipp?.stop();
  await kamailio?.stop();
  if (dir) rmSync(dir, { recursive: true, force: true });
  assert.deepEqual(s.errors, []);
});

const created = (log) => log.filter((e) => e.cmd === 'plugin:webview|create_webview_window');
const closedFloating = (log) =>
  log.filter((e) => e.window === 'main' && e.cmd === 'plugin:window|close' && e.args.label === 'floating-call');

async function openFloating() {
  const page = await s.context.newPage();
  page.on('pageerror', (error) => s.errors.push(`floating: ${error}`));
  await page.goto(`${s.info.url}#/floating`);
  return page;
}

test('the floating window comes while the main window is away and goes when it is back; it hangs up', async () => {
  await s.page.getByPlaceholder('Buscar contato ou discar número').fill('1001');
  await s.page.keyboard.press('Enter');
  await s.until(() => kamailio.notices().includes('INVITE alice 1001'), 'the call through kamailio');
  await s.page.getByRole('button', { name: 'Desligar (Esc)' }).first().waitFor();

  // The floating page is up before its window: a page that got no call
  // 200 ms after it started would close its window, and a loaded machine
  // can take that long to carry the first sync.
  let floating = await openFloating();
  await floating.locator('[data-floating-name]').getByText('1001').waitFor();
  await s.windowLog({ clear: true });
  await s.windowEvent('main', 'blur');
  const [creation] = await s.until(async () => {
    const c = created(await s.windowLog());
    return c.length ? c : null;
  }, 'the floating window created');
  assert.equal(creation.window, 'main');
  const { label, width, height, x, y, alwaysOnTop, decorations, resizable, skipTaskbar } = creation.args;
  assert.deepEqual([label, width, height, alwaysOnTop, decorations, resizable, skipTaskbar], ['floating-call', 320, 76, true, false, false, true]);
  // At the top right of the screen, 40 pixels from the top.
  const screenWidth = await s.page.evaluate(() => window.screen.availWidth);
  assert.deepEqual([x, y], [Math.max(40, screenWidth - 360), 40]);
  assert.ok((await s.invoke('plugin:window|get_all_windows')).includes('floating-call'));

  const time = floating.locator('[data-floating-time]');
  await s.until(async () => /^\d\d:\d\d$/.test(await time.textContent()), 'the elapsed time');
  const first = await time.textContent();
  await s.until(async () => (await time.textContent()) !== first, 'the time running on');

  // Back in the main window, the floating one is cleared and closed.
  await s.windowEvent('main', 'focus');
  await s.until(async () => closedFloating(await s.windowLog()).length === 1, 'the floating window closed');
  await floating.getByText('Aguardando chamada...').waitFor();
  assert.ok(!(await s.invoke('plugin:window|get_all_windows')).includes('floating-call'));
  await floating.close();

  // Away again: a new floating window, whose hang-up ends the call.
  floating = await openFloating();
  await floating.locator('[data-floating-name]').getByText('1001').waitFor();
  await s.windowLog({ clear: true });
  await s.windowEvent('main', 'blur');
  await s.until(async () => created(await s.windowLog()).length > 0, 'the floating window created again');
  await floating.getByRole('button', { name: 'Desligar' }).click();
  assert.equal(await sipp.done(), 0);
  await s.until(async () => closedFloating(await s.windowLog()).length === 1, 'the floating window closed at the end');
  await s.page.getByPlaceholder('Buscar contato ou discar número').waitFor();
  await floating.close();
});

test('while the PIN lock covers a call Escape leaves the call up; once unlocked Escape hangs up', async () => {
  await s.invoke('pin_set', { pin: '1234' });
  // Three seconds of idleness: the tracker's next look locks. It looks every
  // fifteen seconds, so the page's clock is moved on to it instead of the
  // test waiting.
  await s.invoke('set_setting', { key: 'security.auto_lock_minutes', value: '0.05' });
  await s.windowEvent('main', 'focus');
  const registrations = () => kamailio.notices().filter((n) => n === 'REGOK alice').length;
  const earlier = registrations();
  await s.page.clock.install();
  await s.page.reload();
  await s.ready();
  // The page loads its accounts with the engine's start, after its first
  // frame, and registers them again: only then is there an account to call from.
  await s.until(() => registrations() > earlier, 'alice registered again');
  await s.page.getByPlaceholder('Buscar contato ou discar número').fill('1002');
  await s.page.keyboard.press('Enter');
  await s.until(() => kamailio.notices().includes('INVITE alice 1002'), 'the second call through kamailio');
  await s.page.getByRole('button', { name: 'Desligar (Esc)' }).first().waitFor();

  const lock = s.page.getByTestId('pin-lock');
  await s.until(async () => {
    await s.page.clock.fastForward(5_000);
    return (await lock.count()) > 0;
  }, 'the PIN lock', 60000);
  await s.page.keyboard.press('Escape');
  await pause(1500);
  assert.equal(lockSipp.child.exitCode, null, 'the call is still up');
  for (const key of ['1', '2', '3', '4', 'Enter']) await s.page.keyboard.press(key);
  await lock.waitFor({ state: 'detached' });
  // The shortcuts take keys again once the screen under the lock has settled.
  await pause(500);
  await s.page.keyboard.press('Escape');
  assert.equal(await lockSipp.done(), 0);
  await s.page.getByPlaceholder('Buscar contato ou discar número').waitFor();
  await s.invoke('pin_clear', { current: '1234' });
});
