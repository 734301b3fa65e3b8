// The agent screens in Debian's chromium against the real core's agent
// client and a loopback call-centre server (REST and WebSocket): the log-in,
// the page with its connection pill, pause and unpause through the menu, a
// service record saved, and the toasts of a lost and restored WebSocket.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Session } from './support/harness.mjs';
import { BEARER, FakeCallCentre, WS_TOKEN } from './support/call-centre.mjs';

const s = new Session();
let centre;

before(async () => {
  centre = await new FakeCallCentre().start();
  await s.start();
  // The analytics question is answered once, as on a first start, so that
  // its card covers none of the screens under test.
  await s.open('/');
  await s.ready();
  await s.invoke('set_setting', { key: 'tel.enabled', value: 'false' });
  await s.page.reload();
  await s.ready();
});

after(async () => {
  await s.stop();
  await centre.stop();
  assert.deepEqual(s.errors, []);
});

async function fillLogin(password) {
  await s.page.getByLabel('Servidor').fill(centre.url);
  await s.page.getByLabel('Usuário').fill('ana');
  await s.page.getByLabel('Senha', { exact: true }).fill(password);
  await s.page.getByLabel('Ramal').fill('2001');
  await s.page.getByRole('button', { name: 'Conectar' }).click();
}

test('a refused log-in shows the server\'s text and stays on the form', async () => {
  centre.routes['POST /services/rest/login'] = { status: 401, body: '{"erro":"senha inválida"}' };
  await s.open('/agent');
  await fillLogin('wrong');
  const box = s.page.getByRole('alert');
  await box.getByText('Falha ao autenticar', { exact: true }).waitFor();
  await box.getByText(/401/).waitFor();
  assert.equal(await s.page.getByTestId('agent-page').count(), 0);
});

test('log in: the agent page appears with its extension and the live connection', async () => {
  centre.routes['POST /services/rest/login'] = { status: 200, body: JSON.stringify({ token: BEARER, nome: 'Ana', empresa: 'acme' }) };
  await fillLogin('s3nha');
  const agentPage = s.page.getByTestId('agent-page');
  await agentPage.getByText('Ana', { exact: true }).waitFor({ timeout: 20000 });
  await agentPage.getByText(/Ramal: 2001/).waitFor();
  await agentPage.getByTestId('agent-ws-pill').getByText('Conectado').waitFor({ timeout: 20000 });
  assert.ok(centre.wsPaths.includes(`/agente/${WS_TOKEN}`));
  assert.deepEqual(centre.received('POST /services/rest/login').at(-1).body, { login: 'ana', senha: 's3nha' });
  // The service-record list asked for the last seven days.
  const asked = await centre.waitFor(() => centre.received('POST /services/rest/agente/historicoAtendimentos')[0], 'the record list');
  assert.ok(Date.parse(asked.body.fim) - Date.parse(asked.body.inicio) > 7 * 86_400_000);
  await s.screenshot('agent-page');
});

test('pause and unpause through the identity menu', async () => {
  const status = s.page.getByTestId('agent-status-line');
  await s.page.getByRole('button', { name: 'Disponível' }).click();
  await s.page.getByRole('menuitem', { name: 'Almoço' }).click();
  await status.getByText(/Em pausa/).waitFor();
  const paused = await centre.waitFor(() => centre.received('POST /services/rest/agente/pausar')[0], 'the pause');
  assert.equal(paused.body.identificador, '7');
  await s.page.getByRole('button', { name: 'Em pausa' }).click();
  await s.page.getByRole('menuitem', { name: 'Disponível' }).click();
  await status.getByText(/Disponível/).waitFor();
  await centre.waitFor(() => centre.received('POST /services/rest/agente/despausar')[0], 'the unpause');
});

test('a new service record is sent with its values', async () => {
  await s.page.getByRole('button', { name: 'Novo' }).click();
  const form = s.page.getByTestId('service-record-form');
  await form.getByLabel('Protocolo').fill('P-42');
  await form.getByLabel('Anotação').fill('cliente satisfeito');
  await form.getByRole('button', { name: 'Salvar' }).click();
  await s.page.getByText('Atendimento salvo.').waitFor();
  const sent = await centre.waitFor(() => centre.received('POST /services/rest/atendimento/inserir')[0], 'the record');
  assert.deepEqual(sent.body, { anotacao: 'cliente satisfeito', protocolo: 'P-42' });
});

test('dropping the WebSocket shows the lost toast, its return the restored one', async () => {
  centre.drop({ refuse: true });
  await s.page.getByText('Conexão perdida com o servidor.').waitFor({ timeout: 20000 });
  centre.allow();
  await s.page.getByText('Conexão com o servidor restabelecida.').waitFor({ timeout: 30000 });
});
