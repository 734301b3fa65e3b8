// The history and contacts screens over 10,000 stored rows each, in Debian's
// chromium through the test bridge: the time from navigation to the first
// drawn rows, the screen's first opening after the page loaded ("cold") and
// opening it again after leaving it ("reopened"), and the time to scroll the
// list from top to bottom. Run with `node bench/ui_lists.mjs` after a build;
// prints one line per figure, or one JSON line with `--json`.
import { Session } from '../tests/e2e/support/harness.mjs';

const ROWS = 10_000;
const RUNS = 5;

function seedSql() {
  const now = Math.floor(Date.now() / 1000);
  const history = [];
  const contacts = [];
  const directions = ['inbound', 'outbound', 'missed'];
  for (let i = 0; i < ROWS; i += 1) {
    history.push(`('h${i}', NULL, '${directions[i % 3]}', '${2000 + (i % 500)}', 'Pessoa ${i}', '${now - i * 600}', '${now - i * 600 + 60}', ${i % 400})`);
    contacts.push(`('c${i}', 'Contato ${String(i).padStart(5, '0')}', '${10000 + i}', '11 5555-${String(i).padStart(4, '0')}', 'Depto ${i % 20}', ${i % 50 === 0 ? "'1'" : 'NULL'})`);
  }
  return `BEGIN;
    INSERT INTO call_history (id, account_id, direction, remote_number, remote_name, started_at, ended_at, duration_seconds) VALUES ${history.join(',')};
    INSERT INTO contacts (id, name, extension, phone, department, speed_dial) VALUES ${contacts.join(',')};
    COMMIT;`;
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function timeToRows(s, route, rowTestId) {
  const started = Date.now();
  await s.page.evaluate((r) => { location.hash = r; }, route);
  await s.page.getByTestId(rowTestId).first().waitFor({ timeout: 30000 });
  return Date.now() - started;
}

async function measure(s, route, rowTestId, listTestId) {
  const cold = [];
  const reopened = [];
  const scroll = [];
  for (let run = 0; run < RUNS; run += 1) {
    // A fresh page each run: going to "#/" alone would only change the hash.
    await s.open('/');
    await s.page.reload({ waitUntil: 'domcontentloaded' });
    await s.ready();
    await s.page.waitForTimeout(300);
    cold.push(await timeToRows(s, route, rowTestId));
    await s.page.evaluate(() => { location.hash = '/'; });
    await s.page.waitForTimeout(300);
    reopened.push(await timeToRows(s, route, rowTestId));
    scroll.push(await s.page.evaluate(async (id) => {
      const list = document.querySelector(`[data-testid="${id}"]`);
      const t0 = performance.now();
      while (list.scrollTop + list.clientHeight < list.scrollHeight - 1) {
        list.scrollTop += list.clientHeight;
        await new Promise((resolve) => requestAnimationFrame(resolve));
      }
      return performance.now() - t0;
    }, listTestId));
  }
  return { cold: median(cold), reopened: median(reopened), scroll: median(scroll) };
}

const s = await new Session().start();
try {
  await s.open('/');
  await s.ready();
  await s.invoke('get_contacts', { search: null, limit: 1, offset: 0 });
  s.sql(seedSql());
  const history = await measure(s, '/history', 'history-row', 'history-list');
  const contacts = await measure(s, '/contacts', 'contact-row', 'contacts-list');
  if (process.argv.includes('--json')) {
    console.log(JSON.stringify({ history, contacts }));
  } else {
    for (const [name, shown, figures] of [['history', 100, history], ['contacts', 200, contacts]])
      console.log(`${name} (${ROWS} stored, ${shown} shown): first render ${figures.cold} ms cold, ${figures.reopened} ms reopened, scroll through ${figures.scroll.toFixed(0)} ms`);
  }
} finally {
  await s.stop();
}
