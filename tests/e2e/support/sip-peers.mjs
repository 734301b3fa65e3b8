// Real SIP peers on loopback for the browser tests: a kamailio registrar
// (UDP and TCP, TLS with a certificate from a throwaway CA when asked) that
// stays in the path of the calls it routes, sipp running one scenario, and a
// media peer that answers RTP and reads the telephone events it receives.
// Ports are chosen free at run time; processes are stopped by process id.
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, openSync, readFileSync, readdirSync, readlinkSync, writeFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import net from 'node:net';
import dgram from 'node:dgram';
import { waitFor } from './harness.mjs';

function tcpFree() {
  return new Promise((resolve) => {
    const s = net.createServer();
    s.once('error', () => resolve(0));
    s.listen(0, '127.0.0.1', () => {
      const p = s.address().port;
      s.close(() => resolve(p));
    });
  });
}

function udpFree(port) {
  return new Promise((resolve) => {
    const s = dgram.createSocket('udp4');
    s.once('error', () => resolve(false));
    s.bind(port, '127.0.0.1', () => s.close(() => resolve(true)));
  });
}

/** A port free on 127.0.0.1 for both TCP and UDP at the time of asking. */
export async function freePort() {
  for (let i = 0; i < 50; i += 1) {
    const p = await tcpFree();
    if (p && (await udpFree(p))) return p;
  }
  throw new Error('no free port');
}

/**
 * The first of `count` consecutive ports free on 127.0.0.1 for UDP at the
 * time of asking, as sipp's media needs: RTP, RTCP and their video pair.
 */
export async function freePortRun(count) {
  for (let i = 0; i < 50; i += 1) {
    const first = await freePort();
    if (first + count - 1 > 65535) continue;
    let all = true;
    for (let n = 1; n < count && all; n += 1) all = await udpFree(first + n);
    if (all) return first;
  }
  throw new Error('no free run of ports');
}

// The inodes of the sockets process `pid` holds open.
function socketInodes(pid) {
  const inodes = new Set();
  let fds = [];
  try { fds = readdirSync(`/proc/${pid}/fd`); } catch { return inodes; }
  for (const fd of fds) {
    try {
      const target = readlinkSync(`/proc/${pid}/fd/${fd}`);
      if (target.startsWith('socket:[')) inodes.add(target.slice(8, -1));
    } catch { /* closed meanwhile */ }
  }
  return inodes;
}

/**
 * Whether process `pid` holds a UDP or TCP socket bound to `port`, read from
 * the kernel's socket tables: unlike a trial bind, reading them never takes
 * the port from under the process that is about to bind it.
 */
function holdsPort(pid, port) {
  const inodes = socketInodes(pid);
  const wanted = `:${port.toString(16).toUpperCase().padStart(4, '0')}`;
  return ['/proc/net/udp', '/proc/net/tcp'].some((table) => readFileSync(table, 'utf8').split('\n').slice(1).some((line) => {
    const fields = line.trim().split(/\s+/);
    return fields.length > 9 && fields[1].endsWith(wanted) && inodes.has(fields[9]);
  }));
}

/**
 * Ports for one sipp run that do not overlap: its SIP port, the first of
 * its four media ports and its control socket's. The probes hold no port,
 * so each one can hand back a port an earlier one chose.
 */
async function sippPorts() {
  const sip = await freePort();
  let media;
  do media = await freePortRun(4); while (sip >= media && sip < media + 4);
  let control;
  do control = await freePort(); while (control === sip || (control >= media && control < media + 4));
  return { sip, media, control };
}

const listening = (port) => new Promise((resolve) => {
  const c = net.connect(port, '127.0.0.1', () => { c.destroy(); resolve(true); });
  c.on('error', () => resolve(false));
});

// The whole process group: kamailio's children go with it.
function stopGroup(child, signal = 'SIGTERM') {
  if (!child || child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  const ended = new Promise((resolve) => child.once('exit', resolve));
  process.kill(-child.pid, signal);
  return ended;
}

/**
 * A server certificate for 127.0.0.1 signed by a CA made for this run, in
 * `dir`: the paths of its key, its certificate and the CA's certificate.
 */
export function throwawayCertificate(dir) {
  mkdirSync(dir, { recursive: true });
  const ssl = (...args) => execFileSync('openssl', args, { cwd: dir, stdio: 'ignore' });
  ssl('req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-keyout', 'ca.key', '-out', 'ca.pem', '-days', '2', '-subj', '/CN=Orlentic-Test-CA');
  ssl('req', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-keyout', 'srv.key', '-out', 'srv.csr', '-subj', '/CN=127.0.0.1');
  writeFileSync(join(dir, 'ext.cnf'), 'subjectAltName=IP:127.0.0.1\n');
  ssl('x509', '-req', '-in', 'srv.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial', '-out', 'srv.pem', '-days', '2', '-extfile', 'ext.cnf');
  return { key: join(dir, 'srv.key'), cert: join(dir, 'srv.pem'), ca: join(dir, 'ca.pem') };
}

// Users and their digest passwords, by the name they authenticate with.
const USERS = { alice: 'alicepw', bob: 'bobpw', ana: 's3cr3t-sip' };

/**
 * The registrar. A call goes to the user registered under its number (a
 * client on TCP or TLS takes it on the connection it registered on), else to
 * the port `calls` maps its number to, else, for an all-digit number, to a
 * peer on the port that number names. Its log has one notice a step:
 * REGISTER (a first, unanswered request), REGOK, REGFAIL, SUB and INVITE.
 */
export class Kamailio {
  constructor(dir) {
    this.dir = join(dir, 'kamailio');
  }

  async start({ tls = false, calls = {} } = {}, attempt = 1) {
    const d = this.dir;
    mkdirSync(d, { recursive: true });
    this.port = await freePort();
    const modules = ['kex', 'tm', 'sl', 'rr', 'pv', 'xlog', 'usrloc', 'registrar', 'auth', 'textops', 'siputils', 'nathelper'];
    let tlsPart = '';
    if (tls) {
      const certificate = throwawayCertificate(join(d, 'tls'));
      this.caFile = certificate.ca;
      do this.tlsPort = await freePort(); while (this.tlsPort === this.port);
      writeFileSync(join(d, 'tls.cfg'), `[server:default]\nmethod = TLSv1.2+\nverify_certificate = no\nrequire_certificate = no\n`
        + `private_key = ${certificate.key}\ncertificate = ${certificate.cert}\n[client:default]\nverify_certificate = no\nrequire_certificate = no\n`);
      modules.push('tls');
      tlsPart = `enable_tls=yes\nlisten=tls:127.0.0.1:${this.tlsPort}\n`;
    }
    const passwords = Object.entries(USERS).map(([u, p]) => `    if ($au == "${u}") $var(pw) = "${p}";`).join('\n');
    const mapped = Object.entries(calls).map(([number, port]) => `if ($rU == "${number}") $du = "sip:127.0.0.1:${port}";\n        else `).join('');
    // One UDP worker: with two, requests and replies that arrive together can
    // be handled, relayed and logged out of their order of arrival.
    const cfg = `#!KAMAILIO
debug=2
log_stderror=yes
children=1
tcp_children=2
auto_aliases=no
listen=udp:127.0.0.1:${this.port}
listen=tcp:127.0.0.1:${this.port}
${tlsPart}mpath="/usr/lib/x86_64-linux-gnu/kamailio/modules/"
${modules.map((m) => `loadmodule "${m}.so"`).join('\n')}
${tls ? `modparam("tls", "config", "${d}/tls.cfg")\n` : ''}# A client over TLS or TCP takes its calls on the connection it registered
# on, and its dialogs' requests on the one it answered on: it listens on no
# port of its own that a registrar could reach.
modparam("nathelper", "received_avp", "$avp(RECEIVED)")
modparam("registrar", "received_avp", "$avp(RECEIVED)")
request_route {
    if (has_totag()) {
        if (!loose_route() && is_method("ACK")) {
            // The ACK of a refusal ends at the transaction it belongs to.
            if (t_check_trans()) { handle_ruri_alias(); t_relay(); }
            exit;
        }
        handle_ruri_alias();
        t_relay();
        exit;
    }
    if (is_method("ACK|CANCEL")) { if (t_check_trans()) t_relay(); exit; }
    if (is_method("SUBSCRIBE")) { xlog("L_NOTICE", "SUB $fU $rU\\n"); sl_send_reply("404", "Not Here"); exit; }
    if (is_method("INVITE")) {
        // In-dialog requests come back through here, as through a PBX.
        record_route();
        if (!lookup("location")) {
        ${mapped}if ($rU =~ "^[0-9]+$") $du = "sip:127.0.0.1:" + $rU;
        else { sl_send_reply("404", "Not Found"); exit; }
        }
        xlog("L_NOTICE", "INVITE $fU $rU\\n");
        t_on_reply("ANSWERED");
        if (!t_relay()) sl_reply_error();
        exit;
    }
    if (!is_method("REGISTER")) { sl_send_reply("405", "Method Not Allowed"); exit; }
    if (!is_present_hf("Authorization")) xlog("L_NOTICE", "REGISTER $fU\\n");
    $var(pw) = "";
${passwords}
    if (!pv_auth_check("$fd", "$var(pw)", "0", "0")) {
        $var(rc) = $rc;
        if ($var(rc) == -2 || $var(rc) == -3) { xlog("L_NOTICE", "REGFAIL $fU\\n"); sl_send_reply("403", "Forbidden"); exit; }
        auth_challenge("$fd", "0");
        exit;
    }
    if (proto == TLS || proto == TCP) fix_nated_register();
    xlog("L_NOTICE", "REGOK $fU proto=$pr\\n");
    if (!save("location")) sl_reply_error();
}
onreply_route[ANSWERED] {
    if (proto == TLS || proto == TCP) add_contact_alias();
}
`;
    writeFileSync(join(d, 'kamailio.cfg'), cfg);
    const log = openSync(join(d, 'kamailio.log'), 'w');
    this.child = spawn('kamailio', ['-f', join(d, 'kamailio.cfg'), '-DD', '-E', '-m', '32', '-M', '8', '-w', d],
      { stdio: ['ignore', log, log], detached: true });
    const ended = new Promise((resolve) => this.child.once('exit', () => resolve(true)));
    let gone = false;
    ended.then(() => { gone = true; });
    await waitFor(async () => gone || ((await listening(this.port)) && (!tls || listening(this.tlsPort))), 'kamailio');
    if (!gone) return this;
    // Its ports come from the configuration: one taken since it was chosen
    // ends it at once, and it is started again on others.
    if (attempt < 5 && this.log().includes('Address already in use')) return this.start({ tls, calls }, attempt + 1);
    throw new Error(`kamailio ended:\n${this.log()}`);
  }

  log() {
    return readFileSync(join(this.dir, 'kamailio.log'), 'utf8');
  }

  // The notices in the order kamailio logged them, e.g. "REGOK alice",
  // "SUB alice 2002", "INVITE alice 1001".
  notices() {
    return this.log()
      .split('\n')
      .map((line) => line.match(/\b(REGISTER \w+|REGOK \w+|REGFAIL \w+|SUB \w+ \w+|INVITE \w+ \w+)/)?.[1])
      .filter(Boolean);
  }

  stop() {
    return stopGroup(this.child);
  }
}

// ---- sipp scenarios -------------------------------------------------------

const scenario = (steps) => `<?xml version="1.0" encoding="ISO-8859-1" ?>\n<scenario name="t">\n${steps}</scenario>\n`;
const send = (msg, retrans = false) => `${retrans ? '<send retrans="500">' : '<send>'}<![CDATA[${msg}]]></send>\n`;
const recv = (what, extra = '') => `<recv ${what}${extra}/>\n`;

// The description sipp gives: PCMU and telephone events at `rtpPort` (a
// media peer's; sipp's own without it), over SRTP with a fixed key when
// `srtp`.
const SRTP_KEY = 'a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz\n';
const sdp = ({ rtpPort = '[media_port]', direction = '', srtp = false } = {}) => `v=0
o=sipp 1 1 IN IP4 127.0.0.1
s=-
c=IN IP4 127.0.0.1
t=0 0
m=audio ${rtpPort} ${srtp ? 'RTP/SAVP' : 'RTP/AVP'} 0 101
a=rtpmap:0 PCMU/8000
a=rtpmap:101 telephone-event/8000
a=fmtp:101 0-15
${srtp ? SRTP_KEY : ''}${direction}`;

function response(status, { tag = true, body = '' } = {}) {
  const head = `
SIP/2.0 ${status}
[last_Via:]
[last_Record-Route:]
[last_From:]
[last_To:]${tag ? ';tag=[pid]SIPpTag01[call_number]' : ''}
[last_Call-ID:]
[last_CSeq:]
Contact: <sip:bob@[local_ip]:[local_port];transport=[transport]>
`;
  if (!body) return `${head}Content-Length: 0\n\n`;
  return `${head}Content-Type: application/sdp\nContent-Length: [len]\n\n${body}`;
}

// sipp as the called party: rings for `ringMs`, answers with media at
// `rtpPort` (or, given the raw μ-law file `tone`, streams it from its own),
// takes `holds` hold/resume pairs of re-INVITEs (answering a hold `holdMs`
// late), then our BYE.
export function calledParty({ rtpPort, tone, ringMs = 1500, holds = 0, holdMs = 0 }) {
  let steps = recv('request="INVITE"') + send(response('180 Ringing')) + `<pause milliseconds="${ringMs}"/>\n` +
    send(response('200 OK', { body: sdp({ rtpPort }) }), true) + recv('request="ACK"');
  if (tone) steps += `<nop><action><exec rtp_stream="${tone},-1,0"/></action></nop>\n`;
  for (let i = 0; i < holds; i += 1) {
    steps += recv('request="INVITE"') + send(response('100 Trying', { tag: false })) + `<pause milliseconds="${holdMs}"/>\n` +
      send(response('200 OK', { tag: false, body: sdp({ rtpPort, direction: 'a=recvonly\n' }) }), true) +
      recv('request="ACK"') + recv('request="INVITE"') + send(response('200 OK', { tag: false, body: sdp({ rtpPort }) }), true) +
      recv('request="ACK"');
  }
  steps += recv('request="BYE"', ' timeout="60000"') + send(response('200 OK', { tag: false }));
  return scenario(steps);
}

// sipp as a called party that refuses the call with `status` ("486 Busy Here").
export function refusingParty({ status }) {
  return scenario(recv('request="INVITE"') + send(response('100 Trying', { tag: false })) + send(response(status)) +
    recv('request="ACK"'));
}

// sipp as a registrar that refuses every REGISTER of one client with `status`, `times` times.
export function refusingRegistrar({ status, times = 5 }) {
  let steps = '';
  for (let i = 0; i < times; i += 1) steps += recv('request="REGISTER"', ' timeout="60000"') + send(response(status));
  return scenario(steps);
}

const inviteTo = (from, srtp = false) => `
INVITE sip:[service]@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=z9hG4bK[pid]inv[call_number]
From: ${from}
To: <sip:[service]@[remote_ip]:[remote_port]>
Call-ID: [call_id]
CSeq: 1 INVITE
Contact: <sip:caller@[local_ip]:[local_port];transport=[transport]>
Max-Forwards: 70
Content-Type: application/sdp
Content-Length: [len]

${sdp({ srtp })}`;
const inDialog = (method, cseq, from) => `
${method} [next_url] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: ${from}
To: <sip:[service]@[remote_ip]:[remote_port]>[peer_tag_param]
[routes]
Call-ID: [call_id]
CSeq: ${cseq} ${method}
Max-Forwards: 70
Content-Length: 0

`;
const ackFailure = (from) => `
ACK sip:[service]@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=z9hG4bK[pid]inv[call_number]
From: ${from}
To: <sip:[service]@[remote_ip]:[remote_port]>[peer_tag_param]
Call-ID: [call_id]
CSeq: 1 ACK
Max-Forwards: 70
Content-Length: 0

`;

const callerFrom = (name, user) => `"${name}" <sip:${user}@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]`;

// sipp's call up to its answer and ACK.
const answeredCall = (from, srtp) => send(inviteTo(from, srtp), true) + recv('response="100"', ' optional="true"') +
  recv('response="180"', ' optional="true"') + recv('response="183"', ' optional="true"') +
  recv('response="200"', ' rrs="true" timeout="60000"') + send(inDialog('ACK', 1, from));

// sipp calls as `name` (number `user`): once answered it waits for our BYE.
export function callerUntilOurBye({ name = 'Ana Maria', user = '2001' } = {}) {
  const from = callerFrom(name, user);
  return scenario(answeredCall(from) + recv('request="BYE"', ' timeout="60000"') + send(response('200 OK', { tag: false })));
}

// sipp calls as `name` (number `user`), offering SRTP when `srtp`, and
// hangs up `afterMs` after the answer.
export function callerHangingUp({ name, user, srtp = false, afterMs }) {
  const from = callerFrom(name, user);
  return scenario(answeredCall(from, srtp) + `<pause milliseconds="${afterMs}"/>\n` +
    send(inDialog('BYE', 2, from), true) + recv('response="200"'));
}

// sipp calls and expects to be turned away with 486 or 603.
export function callerRefused({ name = 'Bruno', user = '2002' } = {}) {
  const from = callerFrom(name, user);
  return scenario(send(inviteTo(from), true) + recv('response="100"', ' optional="true"') +
    recv('response="180"', ' optional="true"') + recv('response="603"', ' optional="true" next="refused"') +
    recv('response="486"', ' timeout="60000"') + '<label id="refused"/>\n' + send(ackFailure(from)));
}

/**
 * sipp on ports of its own (its SIP port is `port` once started) for one
 * call, its messages and errors written into `dir`. `scenario` is a scenario's XML, or
 * "uas": sipp's own answering scenario, echoing the call's audio. With
 * `remote` ("host:port") sipp calls `service` there; without, it waits for
 * a call.
 */
export class Sipp {
  // `calls`: how many calls (Call-IDs) it takes before it ends; a new
  // Call-ID beyond them gets no answer at all.
  constructor(dir, scenario, { remote = '', service = '', calls = 1 } = {}) {
    this.dir = dir;
    this.scenario = scenario;
    this.options = { remote, service, calls };
  }

  async start(attempt = 1) {
    const { dir } = this;
    const { remote, service, calls } = this.options;
    mkdirSync(dir, { recursive: true });
    const ports = await sippPorts();
    this.port = ports.sip;
    const args = [];
    if (remote) args.push(remote, '-s', service);
    if (this.scenario === 'uas') {
      args.push('-sn', 'uas', '-rtp_echo');
    } else {
      writeFileSync(join(dir, 'scenario.xml'), this.scenario);
      args.push('-sf', join(dir, 'scenario.xml'));
    }
    args.push('-i', '127.0.0.1', '-p', String(ports.sip), '-mi', '127.0.0.1', '-mp', String(ports.media),
      '-cp', String(ports.control), '-t', 'u1', '-m', String(calls), '-timeout', '300s', '-timeout_error', '-nostdin',
      '-trace_msg', '-message_file', join(dir, 'messages.log'), '-trace_err', '-error_file', join(dir, 'errors.log'));
    const out = openSync(join(dir, 'stdout.log'), 'w');
    this.child = spawn('sipp', args, { cwd: dir, stdio: ['ignore', out, out], detached: true });
    this.ended = new Promise((resolve) => this.child.once('exit', (code) => resolve(code)));
    // sipp binds its SIP port, then its media ports, then its control port,
    // and a port it cannot bind ends it: it is ready once it holds all three
    // and still runs.
    const gone = () => this.child.exitCode !== null || this.child.signalCode !== null;
    const holdsAll = () => [ports.sip, ports.media, ports.control].every((p) => holdsPort(this.child.pid, p));
    await waitFor(() => gone() || holdsAll(), 'sipp', 30000);
    // A port taken since it was chosen ends it at once with "in use".
    if (gone() && attempt < 5 && this.log().includes('in use')) return this.start(attempt + 1);
    return this;
  }

  // sipp's exit status (0: the call went as written), failing after `timeout`.
  async done(timeout = 30000) {
    let timer;
    const late = new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`sipp did not end:\n${this.log()}`)), timeout); });
    try {
      return await Promise.race([this.ended, late]);
    } finally {
      clearTimeout(timer);
    }
  }

  log() {
    const read = (f) => (existsSync(join(this.dir, f)) ? readFileSync(join(this.dir, f), 'utf8') : '');
    return `${read('messages.log')}\n${read('errors.log')}\n${read('stdout.log')}`;
  }

  // The messages sipp sent, in order, each with the time it sent it (as
  // Date.now() counts, to the millisecond), from its message log.
  sent() {
    const file = join(this.dir, 'messages.log');
    if (!existsSync(file)) return [];
    // "----- 2026-12-16 18:06:32.331850" (local time), then "UDP message sent (313 bytes):" and the message.
    const parts = readFileSync(file, 'utf8').split(/^-+ (\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d+)$/m);
    const out = [];
    for (let i = 1; i + 1 < parts.length; i += 2) {
      const [head, ...rest] = parts[i + 1].trim().split('\n');
      if (/message sent/.test(head)) out.push({ at: new Date(parts[i].replace(' ', 'T').slice(0, 23)).getTime(), text: rest.join('\n').trim() });
    }
    return out;
  }

  stop() {
    return stopGroup(this.child, 'SIGKILL');
  }
}

const DTMF = '0123456789*#ABCD';

// The far end's media: PCMU back to whoever sends it RTP, 20 ms a packet,
// and the digits of the telephone events it receives, one per event.
export class MediaPeer {
  async start() {
    this.socket = dgram.createSocket('udp4');
    this.digits = [];
    this.received = 0;
    this.events = new Set();
    this.socket.on('message', (msg, from) => this.onPacket(msg, from));
    await new Promise((resolve) => this.socket.bind(0, '127.0.0.1', resolve));
    this.port = this.socket.address().port;
    this.seq = 1;
    this.timestamp = 0;
    this.timer = setInterval(() => this.sendAudio(), 20);
    return this;
  }

  onPacket(msg, from) {
    if (msg.length < 12 || msg[0] >> 6 !== 2) return;
    this.received += 1;
    this.remote = from;
    const payloadType = msg[1] & 0x7f;
    let offset = 12 + (msg[0] & 0x0f) * 4;
    if (msg[0] & 0x10) offset += 4 + msg.readUInt16BE(offset + 2) * 4;
    if (payloadType === 0) {
      // A µ-law byte's low seven bits, inverted, grow with the sample's size.
      let peak = 0;
      for (let i = offset; i < msg.length; i += 1) peak = Math.max(peak, ~msg[i] & 0x7f);
      if (peak > 0x30) this.loudAt = Date.now();
      return;
    }
    if (payloadType !== 101) return;
    if (msg.length < offset + 4) return;
    // One event is repeated under one timestamp; its first packet counts.
    const timestamp = msg.readUInt32BE(4);
    if (this.events.has(timestamp)) return;
    this.events.add(timestamp);
    this.digits.push(DTMF[msg[offset]] ?? '?');
  }

  // Whether a packet with sound in it (not silence) arrived after `time`.
  loudSince(time) {
    return (this.loudAt ?? 0) > time;
  }

  sendAudio() {
    if (!this.remote) return;
    const packet = Buffer.alloc(12 + 160, 0xff);
    packet[0] = 0x80;
    packet[1] = 0;
    packet.writeUInt16BE(this.seq & 0xffff, 2);
    packet.writeUInt32BE(this.timestamp >>> 0, 4);
    packet.writeUInt32BE(0x5eed1234, 8);
    this.seq += 1;
    this.timestamp += 160;
    this.socket.send(packet, this.remote.port, this.remote.address);
  }

  stop() {
    clearInterval(this.timer);
    this.socket?.close();
  }
}

// μ-law of one 16-bit sample, as G.711 encodes it.
function ulaw(sample) {
  const BIAS = 0x84;
  const sign = sample < 0 ? 0x80 : 0;
  let s = Math.min(Math.abs(sample), 32635) + BIAS;
  let exponent = 7;
  for (let mask = 0x4000; (s & mask) === 0 && exponent > 0; mask >>= 1) exponent -= 1;
  const mantissa = (s >> (exponent + 3)) & 0x0f;
  return ~(sign | (exponent << 4) | mantissa) & 0xff;
}

/** `seconds` of a tone of `hz` as raw 8 kHz μ-law, the way sipp streams RTP. */
export function ulawTone(hz, seconds) {
  const out = Buffer.alloc(8000 * seconds);
  for (let i = 0; i < out.length; i += 1) out[i] = ulaw(Math.round(Math.sin((2 * Math.PI * hz * i) / 8000) * 12000));
  return out;
}
