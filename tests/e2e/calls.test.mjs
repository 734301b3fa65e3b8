// Calls end to end: Debian's chromium on the test bridge with the real core
// (SIP bound to 127.0.0.1, the null sound device sending a tone), alice
// registered at a kamailio on loopback, and sipp as the other party; the
// far end's media is a small RTP peer that reads the telephone events.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Session } from './support/harness.mjs';
import {
  Kamailio, MediaPeer, Sipp, calledParty, callerRefused, callerUntilOurBye, freePort, refusingParty, refusingRegistrar,
} from './support/sip-peers.mjs';

const s = new Session();
let kamailio;
const peers = [];
let sippRuns = 0;

// Every media element the page plays and every tone it starts, so that the
// ringtone and the waiting beep can be seen without a sound card. The page
// plays its sounds from blob URLs of the assets it fetched: each blob URL is
// kept with the asset it was read from.
function watchSounds() {
  window.__media = [];
  window.__tones = [];
  window.__blobSources = new Map();
  const fetchedFrom = new WeakMap();
  const blob = Response.prototype.blob;
  Response.prototype.blob = async function () {
    const body = await blob.call(this);
    fetchedFrom.set(body, this.url);
    return body;
  };
  const createObjectURL = URL.createObjectURL;
  URL.createObjectURL = function (object) {
    const url = createObjectURL.call(URL, object);
    if (fetchedFrom.has(object)) window.__blobSources.set(url, fetchedFrom.get(object));
    return url;
  };
  const play = HTMLMediaElement.prototype.play;
  HTMLMediaElement.prototype.play = function () {
    if (!window.__media.includes(this)) window.__media.push(this);
    return play.call(this);
  };
  const startTone = OscillatorNode.prototype.start;
  OscillatorNode.prototype.start = function (...args) {
    window.__tones.push(this.frequency.value);
    return startTone.apply(this, args);
  };
}

const ringtone = () =>
  s.page.evaluate(() => {
    const e = window.__media.find((m) => (window.__blobSources.get(m.src) ?? m.src).endsWith('/sounds/ringtone.wav'));
    return e ? { playing: !e.paused, loop: e.loop } : null;
  });
const tones = () => s.page.evaluate(() => window.__tones.slice());

async function sipp(xml, options) {
  sippRuns += 1;
  const run = await new Sipp(join(s.home, `sipp-${sippRuns}`), xml, options).start();
  peers.push(run);
  return run;
}

async function mediaPeer() {
  const peer = await new MediaPeer().start();
  peers.push(peer);
  return peer;
}

async function callsAlice(xml) {
  return sipp(xml, { remote: `127.0.0.1:${kamailio.port}`, service: 'alice' });
}

const view = () => s.page.locator('[data-call-state]');
const control = (id) => s.page.locator(`[data-control="${id}"] button`);
const stateText = () => s.page.locator('[data-state-text]').innerText();

// A sipp that answers at a free port, with the far end's media peer.
async function answeringParty(options = {}) {
  const media = await mediaPeer();
  const uas = await sipp(calledParty({ rtpPort: media.port, ringMs: 200, ...options }));
  const { port } = uas;
  return { media, port, uas };
}

async function dialTyped(number) {
  await s.page.getByPlaceholder('Buscar contato ou discar número').fill(String(number));
  await s.page.getByPlaceholder('Buscar contato ou discar número').press('Enter');
}

// The page reads its settings once, at its start.
async function reloadRegistered(what) {
  await s.page.reload();
  await s.ready();
  await s.until(async () => (await s.page.getByText('1/1 conectada').count()) > 0, what);
}

async function dialFromPad(number) {
  const pad = s.page.locator('[data-view="home-expanded"] aside');
  for (const digit of number) await pad.locator(`[data-key="${digit}"]`).click();
  await pad.locator('[data-call-button]').click();
}

before(async () => {
  await s.start({ env: { ORLENTIC_TEST_SIP_BIND: '127.0.0.1', ORLENTIC_TEST_AUDIO: 'null:tone=440' } });
  kamailio = await new Kamailio(s.home).start();
  await s.context.addInitScript(watchSounds);
  await s.open('/');
  await s.ready();
  await s.invoke('save_account', {
    account: { id: 'a1', displayName: 'Alice', sipUser: 'alice', sipDomain: '127.0.0.1', sipPassword: 'alicepw',
      transport: 'UDP', port: kamailio.port, registerOnStart: true, srtpMode: 'disabled' },
  });
  // The analytics question answered as on a first start; the reload registers alice.
  await s.invoke('set_setting', { key: 'tel.enabled', value: 'false' });
  await s.page.reload();
  await s.ready();
  await s.page.locator('[data-view="home-expanded"]').waitFor();
  await s.until(async () => (await s.page.getByText('1/1 conectada').count()) > 0, 'alice registered');
});

// A failing call test tells what sipp saw, in this test and in the one
// before (a request of an earlier call can reach this test's sipp), and what
// went through kamailio.
let lastTestFrom = 0;
function withPeerLogs(body) {
  return async () => {
    const before = lastTestFrom;
    const from = peers.length;
    lastTestFrom = from;
    try {
      await body();
    } catch (error) {
      const sipps = (list) => list.filter((p) => p instanceof Sipp).map((p) => `${p.dir}\n${p.log()}`).join('\n----\n');
      error.message += `\n${sipps(peers.slice(from))}\n==== the test before:\n${sipps(peers.slice(before, from))}`
        + `\n==== kamailio: ${kamailio.notices().join(', ')}`;
      throw error;
    }
  };
}

after(async () => {
  await Promise.all(peers.map((p) => p.stop()));
  await s.stop();
  await kamailio?.stop();
  assert.deepEqual(s.errors, []);
});

test('a call from the dialpad rings, connects, holds, mutes, sends digits the far end decodes, and hangs up', withPeerLogs(async () => {
  const media = await mediaPeer();
  const uas = await sipp(calledParty({ rtpPort: media.port, ringMs: 1500, holds: 1, holdMs: 1000 }));
  const { port } = uas;
  await dialFromPad(String(port));

  await s.page.locator('[data-call-state="ringing"]').waitFor();
  assert.equal(await stateText(), 'Tocando...');
  await s.page.locator('[data-call-state="active"]').waitFor();
  assert.match(await stateText(), /^\d\d:\d\d$/);
  await s.until(() => media.loudSince(Date.now() - 300), 'the tone at the far end');

  // Hold reads "Em espera" only once the far end has answered the engine's
  // re-INVITE (sipp answers a second late): the page notes when it first
  // showed the call held, and that follows sipp's answer to the hold
  // whatever the load, unlike a look at the screen a moment after the click.
  await s.page.evaluate(() => {
    window.__heldShownAt = null;
    const look = () => {
      const held = document.querySelector('[data-call-state="held"]')
        || document.querySelector('[data-control="hold"]')?.textContent.includes('Retomar');
      if (held && window.__heldShownAt === null) window.__heldShownAt = Date.now();
    };
    window.__heldWatch = new MutationObserver(look);
    window.__heldWatch.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
  });
  await control('hold').click();
  await s.page.locator('[data-call-state="held"]').waitFor();
  assert.equal(await stateText(), 'Em espera');
  await s.page.locator('[data-control="hold"]').getByText('Retomar').waitFor();
  const heldShownAt = await s.page.evaluate(() => {
    window.__heldWatch.disconnect();
    return window.__heldShownAt;
  });
  // sipp's answers to INVITEs, by CSeq: the first is the call's, the second the hold's.
  const answers = uas.sent().filter((m) => /^SIP\/2\.0 200 OK/.test(m.text) && /^CSeq: *\d+ INVITE/m.test(m.text));
  const cseqs = [...new Set(answers.map((m) => m.text.match(/^CSeq: *(\d+) INVITE/m)[1]))];
  assert.ok(cseqs.length >= 2, uas.log());
  const holdAnsweredAt = answers.find((m) => m.text.match(/^CSeq: *(\d+) INVITE/m)[1] === cseqs[1]).at;
  assert.ok(heldShownAt >= holdAnsweredAt, `shown held at ${heldShownAt}, the hold answered at ${holdAnsweredAt}`);
  await control('hold').click();
  await s.page.locator('[data-call-state="active"]').waitFor();

  // Muted, the far end hears silence; unmuted, the tone again.
  await control('mute').click();
  await s.page.locator('[data-control="mute"]').getByText('Ativar').waitFor();
  await new Promise((r) => setTimeout(r, 400));
  const mutedAt = Date.now();
  await new Promise((r) => setTimeout(r, 800));
  assert.equal(media.loudSince(mutedAt), false, 'no tone while muted');
  await control('mute').click();
  await s.page.locator('[data-control="mute"]').getByText('Mudo').waitFor();
  const unmutedAt = Date.now();
  await s.until(() => media.loudSince(unmutedAt), 'the tone after unmuting');

  await control('keypad').click();
  const keypad = s.page.locator('[data-panel="keypad"]');
  for (const key of ['1', '5', '#']) await keypad.locator(`[data-key="${key}"]`).click();
  assert.equal(await keypad.locator('[data-dtmf-display]').innerText(), '15#');
  await s.until(() => media.digits.length >= 3, 'three telephone events');
  assert.deepEqual(media.digits, ['1', '5', '#']);

  await s.page.getByRole('button', { name: 'Desligar (Esc)' }).click();
  await s.page.locator('[data-view="home-expanded"]').waitFor();
  assert.equal(await uas.done(), 0, uas.log());
}));

test('an incoming call shows only answer and reject with the ringtone; a second call waits with the beep', withPeerLogs(async () => {
  const first = await callsAlice(callerUntilOurBye({ name: 'Ana Maria', user: '2001' }));
  await s.page.locator('[data-call-state="incoming"]').waitFor();
  await s.page.locator('[data-remote]').getByText('Ana Maria').waitFor();
  const buttons = await view().getByRole('button').evaluateAll((all) => all.map((b) => b.getAttribute('aria-label')));
  assert.deepEqual(buttons, ['Rejeitar', 'Atender']);
  assert.equal(await s.page.locator('[data-quality-badge], [data-controls]').count(), 0);
  await s.until(async () => (await ringtone())?.playing, 'the ringtone playing');
  assert.equal((await ringtone()).loop, true);

  await view().getByRole('button', { name: 'Atender' }).click();
  await s.page.locator('[data-call-state="active"]').waitFor();
  await s.until(async () => !(await ringtone()).playing, 'the ringtone stopped');

  const tonesBefore = (await tones()).length;
  const second = await callsAlice(callerRefused({ name: 'Bruno Lima', user: '2002' }));
  const banner = s.page.locator('[data-waiting-banner]');
  await banner.getByText('Chamada em espera').waitFor();
  await banner.getByText('Bruno Lima').waitFor();
  // The beep is two short 440 Hz tones; the ringtone stays quiet for a waiting call.
  await s.until(async () => (await tones()).length >= tonesBefore + 2, 'the waiting beep');
  assert.deepEqual((await tones()).slice(tonesBefore), [440, 440]);
  assert.equal((await ringtone()).playing, false);
  assert.equal(await s.page.locator('[data-call-state]').getAttribute('data-call-state'), 'active');

  await banner.getByRole('button', { name: 'Rejeitar' }).click();
  await banner.waitFor({ state: 'detached' });
  assert.equal(await second.done(), 0, second.log());

  await s.page.getByRole('button', { name: 'Desligar (Esc)' }).click();
  await s.page.locator('[data-view="home-expanded"]').waitFor();
  assert.equal(await first.done(), 0, first.log());
}));

test('a held call is never stranded: answering a second call keeps it in the banner, and ending that one brings it back to resume', withPeerLogs(async () => {
  const media = await mediaPeer();
  const held = await sipp(calledParty({ rtpPort: media.port, ringMs: 200, holds: 1, holdMs: 0 }));
  const { port } = held;
  await dialFromPad(String(port));
  await s.page.locator('[data-call-state="active"]').waitFor();
  await control('hold').click();
  await s.page.locator('[data-call-state="held"]').waitFor();

  const second = await callsAlice(callerUntilOurBye({ name: 'Bruno Lima', user: '2002' }));
  const banner = s.page.locator('[data-waiting-banner]');
  await banner.getByText('Bruno Lima').waitFor();
  await banner.getByRole('button', { name: 'Atender' }).click();
  await s.page.locator('[data-remote]').getByText('Bruno Lima').waitFor();
  // The first call, still held in the core, has its banner with resume and hang-up.
  await s.page.locator('[data-waiting-banner="held"]').getByText(String(port)).waitFor();
  await s.page.locator('[data-waiting-banner="held"]').getByRole('button', { name: 'Retomar' }).waitFor();

  await s.page.getByRole('button', { name: 'Desligar (Esc)' }).click();
  assert.equal(await second.done(), 0, second.log());
  await s.page.locator('[data-call-state="held"]').waitFor();
  assert.equal(await s.page.locator('[data-remote]').innerText(), String(port));
  await control('hold').click();
  await s.page.locator('[data-call-state="active"]').waitFor();
  await s.page.getByRole('button', { name: 'Desligar (Esc)' }).click();
  await s.page.locator('[data-view="home-expanded"]').waitFor();
  assert.equal(await held.done(), 0, held.log());
}));

test('with the saved microphone gone, dialling shows the device picker, and the device chosen there places the call', withPeerLogs(async () => {
  const devices = await s.invoke('audio_get_devices');
  const microphone = devices.find((d) => d.inputCount > 0);
  assert.ok(microphone, JSON.stringify(devices));
  // A microphone of an earlier session, unplugged since.
  await s.invoke('set_setting', { key: 'audio.input', value: JSON.stringify('Microfone USB que saiu') });
  await reloadRegistered('alice registered again');
  try {
    const { port, uas } = await answeringParty();
    await dialTyped(port);

    const picker = s.page.getByRole('dialog', { name: 'Selecione um dispositivo de áudio' });
    await picker.waitFor();
    assert.equal(await s.page.locator('[data-call-state]').count(), 0, 'no call before a choice');
    await picker.getByRole('combobox').selectOption({ label: microphone.name });
    await picker.getByRole('button', { name: 'Usar e ligar' }).click();

    await s.page.locator('[data-call-state="active"]').waitFor();
    assert.equal(await s.page.locator('[data-remote]').innerText(), String(port));
    assert.equal(await s.invoke('get_setting', { key: 'audio.input' }), JSON.stringify(microphone.name));
    await s.page.getByRole('button', { name: 'Desligar (Esc)' }).click();
    await s.page.locator('[data-view="home-expanded"]').waitFor();
    assert.equal(await uas.done(), 0, uas.log());
  } finally {
    await s.invoke('set_setting', { key: 'audio.input', value: JSON.stringify('default') });
    await reloadRegistered('alice registered once more');
  }
}));

test('a mute from the floating window leaves the next call heard at the far end', withPeerLogs(async () => {
  const { media, port, uas: first } = await answeringParty();
  await dialFromPad(String(port));
  await s.page.locator('[data-call-state="active"]').waitFor();
  await s.until(() => media.loudSince(Date.now() - 300), 'the tone at the far end');

  // The floating page beside the main one, as the desktop opens it while the main window is away.
  const floating = await s.context.newPage();
  floating.on('pageerror', (error) => s.errors.push(`floating: ${error}`));
  try {
    await floating.goto(`${s.info.url}#/floating`);
    await floating.locator('[data-floating-name]').getByText(String(port)).waitFor();
    await s.windowEvent('main', 'blur');
    await floating.getByRole('button', { name: 'Silenciar' }).click();
    await floating.getByRole('button', { name: 'Ativar' }).waitFor();
    await new Promise((r) => setTimeout(r, 400));
    const mutedAt = Date.now();
    await new Promise((r) => setTimeout(r, 800));
    assert.equal(media.loudSince(mutedAt), false, 'no tone while muted');
    await floating.getByRole('button', { name: 'Desligar' }).click();
    assert.equal(await first.done(), 0, first.log());
  } finally {
    await s.windowEvent('main', 'focus');
    await floating.close();
  }
  await s.page.locator('[data-view="home-expanded"]').waitFor();

  const { media: nextMedia, port: nextPort, uas: next } = await answeringParty();
  await dialFromPad(String(nextPort));
  await s.page.locator('[data-call-state="active"]').waitFor();
  await s.page.locator('[data-control="mute"]').getByText('Mudo').waitFor();
  const answeredAt = Date.now();
  await s.until(() => nextMedia.loudSince(answeredAt), 'the tone of the next call at the far end');
  await s.page.getByRole('button', { name: 'Desligar (Esc)' }).click();
  await s.page.locator('[data-view="home-expanded"]').waitFor();
  assert.equal(await next.done(), 0, next.log());
}));

test('a number typed on the home screen: the panel shows the party, duration, codec and quality; statistics rise; the recent list has it', withPeerLogs(async () => {
  await s.page.setViewportSize({ width: 1300, height: 760 });
  try {
    const { port, uas } = await answeringParty();
    // An earlier test's party may have had the same free port: only this call's row may match it.
    s.sql(`DELETE FROM call_history WHERE remote_number LIKE '%${port}%';`);
    await dialTyped(port);

    await s.page.locator('[data-call-state="active"]').waitFor();
    assert.equal(await s.page.locator('[data-remote]').innerText(), String(port));
    const first = await stateText();
    await s.until(async () => (await stateText()) !== first, 'the duration moving');
    const info = s.page.locator('[data-call-info]');
    await info.getByText('PCMU 8 kHz').waitFor();
    // Measured once a second of media came in; PCMU on loopback loses nothing.
    const badge = s.page.locator('button[data-quality-badge]');
    await badge.locator('[data-tier="excellent"]').waitFor();
    assert.equal(await badge.getAttribute('aria-label'), 'Qualidade Excelente');

    await badge.click();
    const rx = s.page.getByRole('dialog', { name: 'Estatísticas da chamada' }).locator('[data-stat="rx-packets"] [data-value]');
    await rx.waitFor();
    const packets = async () => Number((await rx.innerText()).replace(/\D/g, ''));
    const before = await packets();
    await s.until(async () => (await packets()) > before, 'received packets rising');
    await s.page.getByTestId('stats-backdrop').click();

    // Taken before the click: the call ends after it starts, and on a busy
    // machine the click can return long after the page has acted on it.
    const endedAt = Date.now();
    await s.page.getByRole('button', { name: 'Desligar (Esc)' }).click();
    await s.page.locator('[data-view="home-expanded"]').waitFor();
    const row = s.page.locator('[data-recent]').filter({ hasText: String(port) });
    await row.waitFor();
    assert.ok(Date.now() - endedAt >= 400, 'the recent list reloads 400 ms after the call');
    assert.equal(await uas.done(), 0, uas.log());
  } finally {
    await s.page.setViewportSize({ width: 1200, height: 760 });
  }
}));

test('home over a minimised call keeps its recent calls, the missed banner and the missed count', withPeerLogs(async () => {
  const t = Math.floor(Date.now() / 1000);
  s.sql(`INSERT INTO call_history (id, account_id, direction, remote_number, remote_name, started_at, ended_at, duration_seconds)
         VALUES ('m1', NULL, 'missed', '5511988880001', 'Bruna', '${t - 90}', '${t - 90}', 0),
                ('m2', NULL, 'missed', '5511988880002', NULL, '${t - 60}', '${t - 60}', 0);`);
  await s.page.reload();
  await s.ready();
  const home = s.page.locator('[data-view="home-expanded"]');
  await home.locator('[data-missed-banner]').waitFor();
  // Earlier tests leave missed calls of their own.
  const missedChip = home.locator('button[aria-pressed]', { hasText: 'Perdidas' });
  const missedBefore = await missedChip.innerText();
  assert.match(missedBefore, /^Perdidas\d+$/);
  const { port, uas } = await answeringParty();
  await dialTyped(port);
  await s.page.locator('[data-call-state="active"]').waitFor();
  await s.page.getByRole('button', { name: 'Minimizar chamada' }).click();
  await s.page.locator('[data-minimized-bar]').waitFor();
  await home.locator('[data-recent]').filter({ hasText: 'Bruna' }).waitFor();
  await home.locator('[data-missed-banner]').waitFor();
  assert.equal(await missedChip.innerText(), missedBefore);
  await s.screenshot('home-over-minimised-call');
  await s.page.getByRole('button', { name: 'Restaurar chamada' }).click();
  await s.page.getByRole('button', { name: 'Desligar (Esc)' }).click();
  await home.waitFor();
  assert.equal(await uas.done(), 0, uas.log());
}));

test('on a machine with a speaker and no microphone, dialling shows the no-device toast and places no call', async () => {
  // The sound library's own configuration of such a machine: one playback
  // device and nothing to capture from.
  const alsa = join(s.home, 'speaker-only.conf');
  writeFileSync(alsa, 'pcm.!default {\n    type asym\n    playback.pcm { type null }\n}\n');
  const other = new Session();
  try {
    await other.start({ env: { ORLENTIC_TEST_SIP_BIND: '127.0.0.1', ALSA_CONFIG_PATH: alsa } });
    await other.open('/');
    await other.ready();
    await other.invoke('save_account', {
      account: { id: 'a1', displayName: 'Alice', sipUser: 'alice', sipDomain: '127.0.0.1', sipPassword: 'alicepw',
        transport: 'UDP', port: kamailio.port, registerOnStart: true, srtpMode: 'disabled' },
    });
    await other.invoke('set_setting', { key: 'tel.enabled', value: 'false' });
    await other.page.reload();
    await other.ready();
    await other.until(async () => (await other.page.getByText('1/1 conectada').count()) > 0, 'alice registered');
    const devices = await other.invoke('audio_get_devices');
    assert.ok(devices.length > 0 && devices.every((d) => d.inputCount === 0), JSON.stringify(devices));

    await other.page.getByPlaceholder('Buscar contato ou discar número').fill('2001');
    await other.page.locator('[data-call-button]').click();
    await other.page.locator('[data-toast="error"]')
      .getByText('Nenhum dispositivo de áudio disponível. Verifique se há microfone e alto-falante conectados e ativos antes de discar.')
      .waitFor();
    assert.equal(await other.page.locator('[data-call-state]').count(), 0);
    assert.deepEqual(await other.invoke('get_call_history', { direction: null, search: null, limit: 5, offset: 0 }), []);
  } finally {
    await other.stop();
  }
  assert.deepEqual(other.errors, []);
});

test('a conference lists every leg, drops one, and its hang-up ends them all: the far end hears nothing after', withPeerLogs(async () => {
  const legs = [await answeringParty(), await answeringParty(), await answeringParty()];
  const [first, second, third] = legs;
  await dialFromPad(String(first.port));
  await s.page.locator('[data-call-state="active"]').waitFor();
  const row = (leg) => s.page.locator('[data-party]').filter({ hasText: String(leg.port) });
  for (const leg of [second, third]) {
    await control('conference').click();
    const input = s.page.locator('[data-panel="conference"] input');
    await input.fill(String(leg.port));
    await input.press('Enter');
    await row(leg).locator('[data-party-state="active"]').waitFor();
  }
  assert.equal(await s.page.locator('[data-party]').count(), 3);
  // Joined in the bridge: the second party hears the microphone's tone.
  await s.until(() => second.media.loudSince(Date.now() - 300), 'the tone at the second party');

  await row(third).getByRole('button', { name: `Remover da conferência: ${third.port}` }).click();
  assert.equal(await third.uas.done(), 0, third.uas.log());
  await row(third).waitFor({ state: 'detached' });
  assert.equal(await s.page.locator('[data-call-state]').getAttribute('data-call-state'), 'active');

  await s.page.getByRole('button', { name: 'Desligar (Esc)' }).click();
  await s.page.locator('[data-view="home-expanded"]').waitFor();
  const heard = legs.map((leg) => leg.media.received);
  await new Promise((r) => setTimeout(r, 2000));
  assert.deepEqual(legs.map((leg) => leg.media.received), heard, 'no leg sends audio once the screen has closed');
  for (const leg of [first, second]) assert.equal(await leg.uas.done(), 0, leg.uas.log());
  // Every leg's end left its row.
  const history = await s.invoke('get_call_history', { direction: null, search: null, limit: 10, offset: 0 });
  for (const leg of legs) assert.ok(history.some((h) => h.remoteNumber === String(leg.port)), JSON.stringify(history));
}));

test('hold in a conference holds every leg: no party hears the room for 2 s, and resume brings it back to all', withPeerLogs(async () => {
  const legs = [];
  for (let i = 0; i < 3; i += 1) legs.push(await answeringParty({ holds: 1 }));
  const [first, ...others] = legs;
  await dialFromPad(String(first.port));
  await s.page.locator('[data-call-state="active"]').waitFor();
  const row = (leg) => s.page.locator('[data-party]').filter({ hasText: String(leg.port) });
  for (const leg of others) {
    await control('conference').click();
    const input = s.page.locator('[data-panel="conference"] input');
    await input.fill(String(leg.port));
    await input.press('Enter');
    await row(leg).locator('[data-party-state="active"]').waitFor();
  }
  for (const leg of legs) await s.until(() => leg.media.loudSince(Date.now() - 300), `the tone at ${leg.port}`);

  await control('hold').click();
  await s.page.locator('[data-call-state="held"]').waitFor();
  for (const leg of legs) await row(leg).locator('[data-party-state="held"]').waitFor();
  // Packets already on their way when the holds were answered are let in.
  await new Promise((r) => setTimeout(r, 200));
  // A held leg's stream is sendonly and goes on carrying silence, as the
  // stack's held calls do; what must stop is the room, at every leg.
  const heldFrom = Date.now();
  const sent = legs.map((leg) => leg.media.received);
  await new Promise((r) => setTimeout(r, 2000));
  assert.deepEqual(legs.map((leg) => leg.media.loudSince(heldFrom)), [false, false, false], 'no leg hears the room while the conference is held');
  assert.ok(legs.every((leg, i) => leg.media.received > sent[i]), 'the held legs are still up');

  const resumed = Date.now();
  await control('hold').click();
  await s.page.locator('[data-call-state="active"]').waitFor();
  for (const leg of legs) await row(leg).locator('[data-party-state="active"]').waitFor();
  for (const leg of legs) await s.until(() => leg.media.loudSince(resumed), `the tone at ${leg.port} again`);

  await s.page.getByRole('button', { name: 'Desligar (Esc)' }).click();
  await s.page.locator('[data-view="home-expanded"]').waitFor();
  for (const leg of legs) assert.equal(await leg.uas.done(), 0, leg.uas.log());
}));

test('a toast during a call never takes the hang-up click, in either layout', withPeerLogs(async () => {
  for (const [layout, size] of [['expanded', { width: 1200, height: 760 }], ['compact', { width: 480, height: 720 }]]) {
    await s.invoke('set_setting', { key: 'layout.mode', value: JSON.stringify(layout) });
    await s.page.setViewportSize(size);
    await reloadRegistered(`alice registered, ${layout}`);
    try {
      const { port, uas } = await answeringParty();
      const dial = s.page.getByPlaceholder(layout === 'compact' ? 'Discar' : 'Buscar contato ou discar número');
      await dial.fill(String(port));
      await dial.press('Enter');
      await s.page.locator('[data-call-state="active"]').waitFor();
      // A transfer the page refuses, as a user mistypes one: its toast shows for three seconds.
      await control('transfer').click();
      const target = s.page.locator('[data-panel="transfer"] input');
      await target.fill('abc');
      await target.press('Enter');
      await s.page.locator('[data-toast="error"]').waitFor();
      // Well inside the toast's three seconds, the click reaches the button.
      await s.page.getByRole('button', { name: 'Desligar (Esc)' }).click({ timeout: 1500 });
      await s.page.locator(`[data-view="home-${layout}"]`).waitFor();
      assert.equal(await uas.done(), 0, uas.log());
    } finally {
      await s.invoke('set_setting', { key: 'layout.mode', value: JSON.stringify('expanded') });
      await s.page.setViewportSize({ width: 1200, height: 760 });
    }
  }
  await reloadRegistered('alice registered, expanded again');
}));

test('an outgoing call the far end refuses stays on screen with its reason', withPeerLogs(async () => {
  const cases = [
    ['486 Busy Here', 'Ocupado'],
    ['480 Temporarily Unavailable', 'Indisponível'],
    ['404 Not Found', 'Número não encontrado'],
    ['603 Decline', 'Chamada recusada'],
    ['408 Request Timeout', 'Sem resposta'],
    ['500 Server Internal Error', 'Não foi possível completar a chamada (500)'],
  ];
  for (const [index, [status, text]] of cases.entries()) {
    const uas = await sipp(refusingParty({ status }));
    await dialTyped(uas.port);
    const failed = s.page.locator(`[data-call-failed="${status.slice(0, 3)}"]`);
    await failed.waitFor();
    assert.equal(await failed.locator('[data-state-text]').innerText(), text);
    assert.equal(await failed.locator('[data-remote]').innerText(), String(uas.port));
    assert.equal(await uas.done(), 0, uas.log());
    // The first closes by itself after a moment, the others by their close button.
    if (index > 0) await failed.getByRole('button', { name: 'Fechar' }).click();
    await s.page.locator('[data-view="home-expanded"]').waitFor({ timeout: 10000 });
  }
}));

// The store names a number by its digits. A contact written with its last
// four digits apart ("(4) 12-34") holds no run of them a text search finds,
// and is named all the same, on the call screen as in the history.
test('a dialled contact is named by the store\'s rule on the call screen and in its history row', withPeerLogs(async () => {
  const uas = await sipp(refusingParty({ status: '486 Busy Here' }));
  const digits = String(uas.port);
  const written = `(${digits.slice(0, -4)}) ${digits.slice(-4, -2)}-${digits.slice(-2)}`;
  await s.invoke('save_contact', {
    contact: { id: 'named-by-digits', name: 'Ana Souza', extension: null, phone: written, department: null, email: null,
      avatarUrl: null, speedDial: null, isProvisioned: false, blfEnabled: false, source: 'local' },
    accountId: null,
  });
  try {
    await dialTyped(digits);
    const failed = s.page.locator('[data-call-failed="486"]');
    await failed.waitFor();
    assert.equal(await failed.locator('[data-remote]').innerText(), 'Ana Souza');
    assert.equal(await uas.done(), 0, uas.log());
    await failed.getByRole('button', { name: 'Fechar' }).click();
    await s.page.locator('[data-view="home-expanded"]').waitFor({ timeout: 10000 });
    await s.open('/history');
    await s.page.getByTestId('history-row').filter({ hasText: 'Ana Souza' }).first().waitFor();
  } finally {
    await s.invoke('delete_contact', { id: 'named-by-digits' });
    await s.open('/');
    await s.page.locator('[data-view="home-expanded"]').waitFor();
  }
}));

test('an account that does not register says why on its mark: credentials, refused, unreachable', async () => {
  const other = new Session();
  try {
    await other.start({ env: { ORLENTIC_TEST_SIP_BIND: '127.0.0.1' } });
    await other.open('/');
    await other.ready();
    // The page's reload adds the accounts again, and each addition registers
    // under a Call-ID of its own: the registrar refuses every one of them.
    const registrar = await new Sipp(join(other.home, 'registrar'), refusingRegistrar({ status: '404 Not Found' }),
      { calls: 10 }).start();
    peers.push(registrar);
    const closed = await freePort();
    const account = (id, user, password, port) => ({
      id, displayName: id, sipUser: user, sipDomain: '127.0.0.1', sipPassword: password, transport: 'UDP', port,
      registerOnStart: true, srtpMode: 'disabled',
    });
    for (const a of [account('senha', 'alice', 'wrong', kamailio.port), account('recusa', 'bob', 'bobpw', registrar.port),
      account('longe', 'ana', 'anapw', closed)])
      await other.invoke('save_account', { account: a });
    await other.invoke('set_setting', { key: 'tel.enabled', value: 'false' });
    await other.page.reload();
    await other.ready();
    await other.until(async () => (await other.page.getByText('0/3 conectadas').count()) > 0, 'three accounts tried');
    await other.page.locator('[data-status-pill]').click();
    const status = (id) => other.page.locator(`[data-account-row="${id}"] [data-account-status]`);
    const expected = {
      senha: ['Usuário ou senha recusados', 'O servidor recusou o usuário ou a senha da conta (403). Confira as credenciais nas configurações da conta.'],
      recusa: ['Registro recusado', 'O servidor recusou o registro da conta (404). Confira o domínio e o usuário da conta.'],
      longe: ['Servidor inacessível', 'O servidor não respondeu. Confira o endereço, a porta e o transporte da conta, e a rede.'],
    };
    for (const [id, [text, hint]] of Object.entries(expected)) {
      await other.until(async () => (await status(id).innerText()) === text, `${id}: ${text}`);
      assert.equal(await status(id).getAttribute('title'), hint);
    }
    // The mark's tooltip says it too.
    await other.page.locator('[data-account-row="senha"] [aria-label]').first().hover();
    await other.until(async () => (await other.page.getByText(expected.senha[1]).count()) > 0, 'the tooltip');
  } finally {
    await other.stop();
  }
  assert.deepEqual(other.errors, []);
});
