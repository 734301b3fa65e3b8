// The test bridge (the real core on a private data folder) and Debian's
// chromium driven by playwright-core, as the browser tests of the screens
// use them. Downloads land in the page's context; screenshots go to the
// build's artifacts folder.
import { spawn, execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';
import { waitFor } from './wait.mjs';

const bridgeBinary = process.env.ORLENTIC_TEST_BRIDGE ?? new URL('../../../build/bin/orlentic-test-bridge', import.meta.url).pathname;
export const artifactsDir = process.env.ORLENTIC_ARTIFACTS ?? new URL('../../../build/artifacts', import.meta.url).pathname;

// A release key for the test update services (the base64 text of a minisign
// public key file): a core without one never asks for updates. Nothing the
// tests publish is signed with it, so no install gets past the signature.
export const TEST_UPDATE_KEY =
  'dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQkQ0N0I5RTA3MEU0NEE4RQpSV1NPU3VSdzRMbEh2U3hISklCTDE2ZnRqYWVMQUZKWitMeFlnSmgvblRqWWo4Y2dBM3g1VS9JRAo=';

// The suites' wait, here beside the rest of what they import.
export { waitFor } from './wait.mjs';

// Chromium keeps only the last --disable-features it is given, so playwright's
// own list (of the version package-lock.json pins) is repeated before ours.
// Ours: the address bar's popup, which headless chromium still preloads in
// a renderer of its own that nothing here shows, for several seconds of
// processor time per start.
const playwrightDisabledFeatures = 'ImprovedCookieControls,LazyFrameLoading,GlobalMediaControls,DestroyProfileOnBrowserClose,' +
  'MediaRouter,DialMediaRouteProvider,AcceptCHFrame,AutoExpandDetailsElement,CertificateTransparencyComponentUpdater,' +
  'AvoidUnnecessaryBeforeUnloadCheckSync,Translate,HttpsUpgrades,PaintHolding,ThirdPartyStoragePartitioning,LensOverlay,' +
  'PlzDedicatedWorker';
const chromiumArgs = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--no-first-run',
  `--disable-features=${playwrightDisabledFeatures},WebUIOmniboxPopup,WebUIOmniboxAimPopup`];

// One chromium for all the sessions of a suite: a context each keeps their
// pages, storage and downloads apart, and spares every session chromium's
// own start and its service processes, about three seconds of processor
// time each. The browser closes once no context has wanted it for a moment,
// so that a suite's process can end.
let browser;
let contextsOpen = 0;
let idleClose;

async function sharedBrowser() {
  clearTimeout(idleClose);
  browser ??= chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [...chromiumArgs, '--autoplay-policy=no-user-gesture-required'],
  });
  try {
    return await browser;
  } catch (error) {
    browser = undefined;
    throw error;
  }
}

function contextClosed() {
  contextsOpen -= 1;
  if (contextsOpen > 0) return;
  idleClose = setTimeout(async () => {
    const closing = browser;
    browser = undefined;
    await (await closing)?.close();
  }, 1000);
}

// A browser context of the suite's chromium, at the size and in the language
// of the program's window. `storageState` is the file where a context of an
// earlier start left its web storage (`Session.stop({ keepHome: true })`), which
// a program started again on that home finds as it was.
export async function newBrowserContext({ storageState, ...options } = {}) {
  const shared = await sharedBrowser();
  const context = await shared.newContext({
    acceptDownloads: true,
    locale: 'pt-BR',
    viewport: { width: 1200, height: 760 },
    ...(storageState && existsSync(storageState) ? { storageState } : {}),
    ...options,
  });
  contextsOpen += 1;
  context.once('close', contextClosed);
  return context;
}

export class Session {
  // A `home` of an earlier session starts the program again on its data.
  async start({ env = {}, home } = {}) {
    this.home = home ?? mkdtempSync(join(tmpdir(), 'orlentic-e2e-'));
    this.dataDir = join(this.home, 'data', 'com.zentavir.orlentic');
    this.bridge = spawn(bridgeBinary, [], {
      env: { ...process.env, XDG_DATA_HOME: join(this.home, 'data'), ...env },
      stdio: ['pipe', 'pipe', 'inherit'],
    });
    this.info = await new Promise((resolve, reject) => {
      this.bridge.once('error', reject);
      this.bridge.once('exit', (code) => reject(new Error(`bridge ended early with ${code}`)));
      createInterface({ input: this.bridge.stdout }).once('line', (line) => resolve(JSON.parse(line)));
    });
    this.context = await newBrowserContext({ storageState: this.storageFile() });
    this.page = await this.context.newPage();
    this.errors = [];
    this.page.on('pageerror', (error) => this.errors.push(String(error)));
    return this;
  }

  // The page on a route, once the frame has drawn.
  async open(route) {
    await this.page.goto(`${this.info.url}#${route}`);
    await this.page.waitForLoadState('domcontentloaded');
  }

  // The page's policy forbids the evaluated predicates of waitForFunction:
  // checks run in the test instead.
  until(check, what, timeout) {
    return waitFor(check, what, timeout);
  }

  async ready() {
    await this.until(() => this.page.evaluate(() => window.orlentic !== undefined), 'the bridge');
  }

  invoke(name, args = {}) {
    return this.page.evaluate(([n, a]) => window.orlentic.invoke(n, a), [name, args]);
  }

  // Statements against the program's own SQLite file, as another process.
  sql(statements) {
    execFileSync('sqlite3', [join(this.dataDir, 'orlentic.db')], { input: statements });
  }

  recordingsDir() {
    const dir = join(this.dataDir, 'recordings');
    mkdirSync(dir, { recursive: true });
    return dir;
  }

  async screenshot(name) {
    mkdirSync(artifactsDir, { recursive: true });
    for (const dark of [false, true]) {
      await this.page.evaluate((d) => document.documentElement.classList.toggle('dark', d), dark);
      await this.page.screenshot({ path: join(artifactsDir, `${name}-${dark ? 'dark' : 'light'}.png`) });
    }
    await this.page.evaluate(() => document.documentElement.classList.remove('dark'));
  }

  // What the pages asked of their windows, and the analytics events, in order.
  windowLog({ clear = false } = {}) {
    return this.invoke('test_window_log', { clear });
  }

  // The desktop's side: `event` ("focus", "blur", "resize", "move", ...) on a window.
  windowEvent(label, event, extra = {}) {
    return this.invoke('test_window_event', { label, event, ...extra });
  }

  // The page's web storage as a start on this home left it.
  storageFile() {
    return join(this.home, 'web-storage.json');
  }

  // `keepHome` leaves the data folder, and the page's web storage, for a next start.
  async stop({ keepHome = false } = {}) {
    if (this.context && keepHome) await this.context.storageState({ path: this.storageFile() });
    await this.context?.close();
    if (this.bridge && this.bridge.exitCode === null) {
      this.bridge.removeAllListeners('exit');
      const ended = new Promise((resolve) => this.bridge.once('exit', resolve));
      this.bridge.stdin.end();
      await ended;
    }
    if (this.home && !keepHome) rmSync(this.home, { recursive: true, force: true });
  }
}

// A WAV file of `seconds` at 8 kHz, 16-bit: a tone on the left and, for a
// stereo file, a different one on the right.
export function wavBytes({ channels = 2, seconds = 1, rate = 8000 } = {}) {
  const frames = seconds * rate;
  const data = Buffer.alloc(frames * channels * 2);
  for (let i = 0; i < frames; i += 1) {
    for (let c = 0; c < channels; c += 1) {
      const f = c === 0 ? 440 : 660;
      data.writeInt16LE(Math.round(Math.sin((2 * Math.PI * f * i) / rate) * 12000 * (c === 0 ? 1 : 0.4)), (i * channels + c) * 2);
    }
  }
  const head = Buffer.alloc(44);
  head.write('RIFF', 0);
  head.writeUInt32LE(36 + data.length, 4);
  head.write('WAVE', 8);
  head.write('fmt ', 12);
  head.writeUInt32LE(16, 16);
  head.writeUInt16LE(1, 20);
  head.writeUInt16LE(channels, 22);
  head.writeUInt32LE(rate, 24);
  head.writeUInt32LE(rate * channels * 2, 28);
  head.writeUInt16LE(channels * 2, 32);
  head.writeUInt16LE(16, 34);
  head.write('data', 36);
  head.writeUInt32LE(data.length, 40);
  return Buffer.concat([head, data]);
}
