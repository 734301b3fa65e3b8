// The screens that follow a real call, in Debian's chromium on the test
// bridge with the real engine, kamailio and sipp on loopback: a call the
// engine records in stereo shows on the recordings screen with two waveform
// rows and plays; an agent's call, put through kamailio to the agent's own
// account over TLS, opens the after-call form with the call's context when
// it ends, and saving the form sends the record to the call-centre server.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Session, waitFor } from './support/harness.mjs';
import { FakeCallCentre } from './support/call-centre.mjs';
import { Kamailio, Sipp, calledParty, callerHangingUp, ulawTone } from './support/sip-peers.mjs';

const s = new Session();
let dir;
let kamailio;
let centre;

before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'orlentic-calls-'));
  kamailio = await new Kamailio(dir).start({ tls: true });
  centre = await new FakeCallCentre({ sipDomain: `127.0.0.1:${kamailio.tlsPort}` }).start();
  centre.routes['GET /services/rest/atendimento/configuracao/F-7'] = {
    status: 200,
    body: JSON.stringify({
      formulario: {
        campos: [
          { nome: 'telefone', label: 'Telefone', tipo: 'text' },
          { nome: 'protocolo', label: 'Protocolo', tipo: 'text' },
          { nome: 'motivo', label: 'Motivo', tipo: 'Lista', opcoes: ['Dúvida', 'Reclamação'], obrigatorio: true },
        ],
      },
    }),
  };
  // The engine checks the registrar's certificate against this CA, and
  // speaks from loopback only.
  await s.start({ env: { SSL_CERT_FILE: kamailio.caFile, ORLENTIC_TEST_SIP_BIND: '127.0.0.1' } });
  await s.open('/');
  await s.ready();
  // The analytics question answered as on a first start; calls answered
  // after a second.
  for (const [key, value] of [['tel.enabled', 'false'], ['notif.autoAnswer', 'true'], ['notif.autoDelay', '1']])
    await s.invoke('set_setting', { key, value });
  await s.page.reload();
  await s.ready();
});

after(async () => {
  await s.stop();
  await centre?.stop();
  await kamailio?.stop();
  if (dir) rmSync(dir, { recursive: true, force: true });
  assert.deepEqual(s.errors, []);
});

test('a call the engine records in stereo shows two waveform rows and plays', async () => {
  const tone = join(dir, 'tone.ulaw');
  writeFileSync(tone, ulawTone(660, 8));
  // Answers the engine's call, streams the tone back and waits for its BYE.
  const sipp = await new Sipp(join(dir, 'uas'), calledParty({ tone, ringMs: 0 })).start();
  const account = { id: 'a', displayName: 'Alice', sipUser: 'alice', sipDomain: '127.0.0.1', sipPassword: 'alicepw',
    transport: 'UDP', port: kamailio.port, registerOnStart: true };
  await s.invoke('save_account', { account });
  await s.invoke('sip_register', { account });
  await waitFor(() => kamailio.log().includes('REGOK alice'), 'alice registered');
  const callId = await s.invoke('sip_make_call', { accountId: 'a', destination: `sip:bob@127.0.0.1:${sipp.port}` });
  await waitFor(() => sipp.log().includes('ACK sip:'), 'the call answered');
  await s.invoke('sip_start_recording', { callId, path: 'engine-call.wav', stereo: true });
  await new Promise((r) => setTimeout(r, 3500));
  await s.invoke('sip_hangup_call', { callId });
  assert.equal(await sipp.done(), 0, sipp.log());
  // The two sides merged into one stereo file of about three seconds.
  const files = await waitFor(async () => {
    const list = await s.invoke('list_recordings');
    return list.length === 1 && list[0].sizeBytes > 44 && list;
  }, 'the recording file');
  assert.equal(files[0].name, 'engine-call.wav');
  assert.ok(files[0].sizeBytes > 44 + 3 * 8000 * 4 * 0.8, JSON.stringify(files));

  await s.open('/recordings');
  const row = s.page.getByTestId('recording-row').filter({ hasText: 'engine-call.wav' });
  await row.waitFor();
  await row.getByRole('button', { name: 'engine-call.wav' }).click();
  const player = s.page.getByTestId('waveform-player');
  await player.getByTitle('Isolar canal esquerdo (você)').waitFor();
  assert.equal(await player.getByTestId('waveform').getAttribute('data-channels'), '2');
  const clock = player.getByTestId('waveform-clock');
  await s.until(async () => !(await clock.textContent()).startsWith('0:00 /'), 'playback');
  await s.screenshot('recordings-engine-call');
});

test('an agent call that ends opens the after-call form with its context; saving sends the record', async () => {
  await s.open('/agent');
  await s.page.getByLabel('Servidor').fill(centre.url);
  await s.page.getByLabel('Usuário').fill('ana');
  await s.page.getByLabel('Senha', { exact: true }).fill('s3nha');
  await s.page.getByLabel('Ramal').fill('2001');
  await s.page.getByRole('button', { name: 'Conectar' }).click();
  await s.page.getByTestId('agent-ws-pill').getByText('Conectado').waitFor({ timeout: 20000 });
  // The agent's own account, over TLS with a certificate the engine checked.
  await waitFor(() => kamailio.log().includes('REGOK 2001 proto=tls'), 'the agent registered', 20000);

  // A customer calling through the registrar with an SRTP offer, as the
  // agent's account takes no other; hangs up after a while.
  const customer = callerHangingUp({ name: 'Cliente', user: '11988887777', srtp: true, afterMs: 2500 });
  const sipp = await new Sipp(join(dir, 'uac'), customer,
    { remote: `127.0.0.1:${kamailio.port}`, service: '2001' }).start();
  await waitFor(() => kamailio.notices().includes('INVITE 11988887777 2001'), 'the call put through');
  // The server tells of the call while it rings.
  centre.push({ tipo: 'CHAMADA_RECEBIDA', dados: { telefone: '11988887777', protocolo: 'PRT-31', formularioAtendimento: 'F-7' } });
  assert.equal(await sipp.done(), 0, sipp.log());

  const form = s.page.getByTestId('service-record-form');
  await form.waitFor({ timeout: 15000 });
  assert.equal(await form.getByLabel('Telefone').inputValue(), '11988887777');
  assert.equal(await form.getByLabel('Protocolo').inputValue(), 'PRT-31');
  await form.getByLabel('Motivo').selectOption('Reclamação');
  await form.getByRole('button', { name: 'Salvar' }).click();
  await s.page.getByText('Atendimento salvo.').waitFor();
  const sent = await centre.waitFor(() => centre.received('POST /services/rest/atendimento/inserir')[0], 'the record');
  assert.deepEqual(sent.body, { telefone: '11988887777', protocolo: 'PRT-31', motivo: 'Reclamação' });
  // The toast can be drawn before the form closes.
  await form.waitFor({ state: 'detached' });
});
