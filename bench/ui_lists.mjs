// The history and contacts screens over 10,000 stored rows each, in Debian's
// chromium through the test bridge: the time from navigation to the first
// drawn rows, and the time to scroll the list from top to bottom. Run with
// `node bench/ui_lists.mjs` after a build; prints one line per figure.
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

async function measure(s, route, rowTestId, listTestId) {
  const firstRender = [];
  const scroll = [];
  for (let run = 0; run < RUNS; run += 1) {
    await s.open('/');
    await s.page.waitForTimeout(300);
    const started = Date.now();
    await s.page.evaluate((r) => { location.hash = r; }, route);
    await s.page.getByTestId(rowTestId).first().waitFor({ timeout: 30000 });
    firstRender.push(Date.now() - started);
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
  const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
  return { firstRender: median(firstRender), scroll: median(scroll) };
}

const s = await new Session().start();
try {
  await s.open('/');
  await s.ready();
  await s.invoke('get_contacts', { search: null, limit: 1, offset: 0 });
  s.sql(seedSql());
  const history = await measure(s, '/history', 'history-row', 'history-list');
  const contacts = await measure(s, '/contacts', 'contact-row', 'contacts-list');
  console.log(`history (${ROWS} stored, 100 shown): first render ${history.firstRender} ms, scroll through ${history.scroll.toFixed(0)} ms`);
  console.log(`contacts (${ROWS} stored, 200 shown): first render ${contacts.firstRender} ms, scroll through ${contacts.scroll.toFixed(0)} ms`);
} finally {
  await s.stop();
}
