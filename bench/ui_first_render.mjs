// First render of the list screens (history, contacts, recordings) over
// 10,000 stored calls and contacts and 300 recordings, in Debian's chromium
// through the test bridge, and the page's first frame. Each figure is the
// time from the route change to the first frame that shows rows, measured in
// the page; "cold" is the first visit after the page loaded (the screen's
// code loads too), "reopened" a later one. The reference beside each list is
// the core's own answer to the query the screen makes, timed in the same
// page, which the screen cannot beat.
//
// `node bench/ui_first_render.mjs` after a build. With
// ORLENTIC_BENCH_BASELINE_BRIDGE=<an older orlentic-test-bridge> the rounds
// alternate between that bridge's page and this build's, for a before and
// after in one run. Prints medians of interleaved rounds, their spread and
// the load average.
import { writeFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import { join } from 'node:path';

const ROWS = 10_000;
const RECORDINGS = 300;
const ROUNDS = Number(process.env.ORLENTIC_BENCH_ROUNDS ?? 5);
const ownBridge = new URL('../build/bin/orlentic-test-bridge', import.meta.url).pathname;

// Every third call carries no name, so the screen names it after its contact;
// a third of those are internal extensions of three digits.
function seedSql() {
  const now = Math.floor(Date.now() / 1000);
  const history = [];
  const contacts = [];
  const directions = ['inbound', 'outbound', 'missed'];
  for (let i = 0; i < ROWS; i += 1) {
    const unnamed = i % 3 === 0;
    const number = unnamed && i % 9 === 0 ? `${100 + (i % 90)}` : `${2000 + (i % 500)}`;
    const name = unnamed ? 'NULL' : `'Pessoa ${i}'`;
    history.push(`('h${i}', NULL, '${directions[i % 3]}', '${number}', ${name}, '${now - i * 600}', '${now - i * 600 + 60}', ${i % 400})`);
    contacts.push(`('c${i}', 'Contato ${String(i).padStart(5, '0')}', '${i < 90 ? 100 + i : 10000 + i}', '11 5555-${String(i).padStart(4, '0')}', 'Depto ${i % 20}', ${i % 50 === 0 ? "'1'" : 'NULL'})`);
  }
  return `BEGIN;
    INSERT INTO call_history (id, account_id, direction, remote_number, remote_name, started_at, ended_at, duration_seconds) VALUES ${history.join(',')};
    INSERT INTO contacts (id, name, extension, phone, department, speed_dial) VALUES ${contacts.join(',')};
    COMMIT;`;
}

// In the page: change the route and answer the milliseconds until the frame
// after the first row appeared.
// With `gone`, until no element matches any longer.
function visit([route, rowSelector, gone = false]) {
  return new Promise((resolve, reject) => {
    const t0 = performance.now();
    setTimeout(() => reject(new Error(`${route}: ${rowSelector} not ${gone ? 'gone' : 'shown'} within 60 s`)), 60_000);
    const done = () => requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - t0), 0));
    const observer = new MutationObserver(() => {
      if (Boolean(document.querySelector(rowSelector)) === gone) return;
      observer.disconnect();
      done();
    });
    observer.observe(document.body, { childList: true, subtree: true });
    location.hash = route;
  });
}

async function timedInvoke(page, name, args) {
  return page.evaluate(async ([n, a]) => {
    const t0 = performance.now();
    await window.orlentic.invoke(n, a);
    return performance.now() - t0;
  }, [name, args]);
}

const SCREENS = [
  { name: 'history', route: '#/history', row: '[data-testid="history-row"]', query: ['get_call_history', { direction: null, search: null, limit: 100, offset: 0 }] },
  { name: 'contacts', route: '#/contacts', row: '[data-testid="contact-row"]', query: ['get_contacts', { search: null, limit: 200, offset: 0 }] },
  { name: 'recordings', route: '#/recordings', row: '[data-testid="recording-row"]', query: ['list_recordings', {}] },
];

// One round on one page: a fresh load, the first frame, then each screen cold
// and reopened (back home between visits).
async function round(s) {
  const out = {};
  await s.page.goto(`${s.info.url}#/`);
  await s.page.reload({ waitUntil: 'commit' });
  out['first frame (from navigation)'] = await s.page.evaluate(() => new Promise((resolve) => {
    const check = () => (document.querySelector('#root > *') ? resolve(performance.now()) : requestAnimationFrame(check));
    check();
  }));
  await s.page.waitForTimeout(300);
  for (const screen of SCREENS) {
    out[`${screen.name} cold`] = await s.page.evaluate(visit, [screen.route, screen.row]);
    await s.page.evaluate(visit, ['#/', screen.row, true]);
    await s.page.waitForTimeout(150);
    out[`${screen.name} reopened`] = await s.page.evaluate(visit, [screen.route, screen.row]);
    await s.page.evaluate(visit, ['#/', screen.row, true]);
    out[`${screen.name} core query`] = await timedInvoke(s.page, ...screen.query);
  }
  return out;
}

// The harness takes its bridge from the environment when it loads, so each
// bridge gets its own instance of the module.
async function startSession(binary, index) {
  process.env.ORLENTIC_TEST_BRIDGE = binary;
  const { Session, wavBytes } = await import(`../tests/e2e/support/harness.mjs?bridge=${index}`);
  const s = await new Session().start();
  await s.open('/');
  await s.ready();
  await s.invoke('get_contacts', { search: null, limit: 1, offset: 0 });
  s.sql(seedSql());
  const dir = s.recordingsDir();
  const wav = wavBytes({ channels: 1, seconds: 1 });
  for (let i = 0; i < RECORDINGS; i += 1) writeFileSync(join(dir, `call-${String(i).padStart(4, '0')}.wav`), wav);
  return s;
}

// The script and style bytes the page had loaded when its first frame drew.
async function firstBundleBytes(s) {
  await s.page.reload({ waitUntil: 'commit' });
  return s.page.evaluate(() => new Promise((resolve) => {
    const check = () => {
      if (!document.querySelector('#root > *')) return requestAnimationFrame(check);
      const drawn = performance.now();
      return resolve(performance.getEntriesByType('resource')
        .filter((e) => /\/assets\/.*\.(js|css)$/.test(e.name) && e.responseEnd <= drawn)
        .reduce((sum, e) => sum + (e.decodedBodySize || 0), 0));
    };
    check();
  }));
}

const variants = [{ label: 'this build', binary: ownBridge }];
if (process.env.ORLENTIC_BENCH_BASELINE_BRIDGE) variants.unshift({ label: 'baseline', binary: process.env.ORLENTIC_BENCH_BASELINE_BRIDGE });

const sessions = [];
try {
  for (const [i, v] of variants.entries()) sessions.push({ ...v, s: await startSession(v.binary, i), rounds: [] });
  const load = loadavg();
  for (let r = 0; r < ROUNDS; r += 1) {
    const order = r % 2 === 0 ? sessions : [...sessions].reverse();
    for (const v of order) v.rounds.push(await round(v.s));
  }
  for (const v of sessions) v.bundle = await firstBundleBytes(v.s);
  const loadAfter = loadavg();

  const median = (xs) => { const s = [...xs].sort((a, b) => a - b); const m = s.length >> 1; return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2; };
  const fmt = (xs) => `${median(xs).toFixed(0)} (${Math.min(...xs).toFixed(0)}-${Math.max(...xs).toFixed(0)})`;
  const keys = Object.keys(sessions[0].rounds[0]);
  console.log(`ui first render, ${ROUNDS} interleaved rounds, ms median (spread); load average ${load.map((x) => x.toFixed(2)).join(' ')} -> ${loadAfter.map((x) => x.toFixed(2)).join(' ')}`);
  console.log(['measure', ...sessions.map((v) => v.label)].join(' | '));
  for (const key of keys) console.log([key, ...sessions.map((v) => fmt(v.rounds.map((x) => x[key])))].join(' | '));
  console.log(['first bundle, KiB', ...sessions.map((v) => (v.bundle / 1024).toFixed(0))].join(' | '));
  console.log('aims: every list <= 200 ms cold, <= 100 ms reopened');
} catch (e) {
  console.error(e);
  process.exitCode = 1;
} finally {
  for (const v of sessions) await v.s.stop().catch(() => {});
}
