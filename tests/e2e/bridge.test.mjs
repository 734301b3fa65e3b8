// Debian's chromium, driven by playwright-core, loads the page from the test
// bridge and talks to the real core: invoke round trips, an event, the
// dispatcher's edge cases, and the bridge's own guards.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import http from 'node:http';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';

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
  context = await chromium.launchPersistentContext(join(home, 'chromium'), {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--no-first-run'],
  });
  page = context.pages()[0] ?? (await context.newPage());
  await page.goto(info.url);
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

test('the page shows the core\'s answer to its first invoke', async () => {
  await page.locator('#system-info').filter({ hasText: 'linux' }).waitFor({ timeout: 15000 });
  const text = await page.locator('#system-info').textContent();
  assert.match(text, /^linux \S+ 0\.9\.6$/);
});

test('an event of the core reaches the page\'s listener', async () => {
  bridge.stdin.write('["sip:1001"]\n');
  await page.locator('#deep-link').filter({ hasText: 'sip:1001' }).waitFor({ timeout: 15000 });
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
