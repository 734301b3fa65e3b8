// SIP peers on loopback for the call tests: a kamailio that registers alice
// and routes calls (to alice where she is registered, any other all-digit
// number to sipp listening on the port that number names), sipp processes
// running scenarios written into a folder of their own, and a media peer
// that answers RTP with PCMU and reads the telephone events it receives.
import { spawn } from 'node:child_process';
import { mkdirSync, openSync, readFileSync, writeFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import net from 'node:net';
import dgram from 'node:dgram';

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

// A port free for both TCP and UDP on 127.0.0.1.
export async function freePort() {
  for (let i = 0; i < 50; i += 1) {
    const p = await tcpFree();
    if (p && (await udpFree(p))) return p;
  }
  throw new Error('no free port');
}

async function waitFor(check, what, timeout = 15000) {
  const end = Date.now() + timeout;
  for (;;) {
    if (await check()) return;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

export class Kamailio {
  async start(dir) {
    this.dir = join(dir, 'kamailio');
    mkdirSync(this.dir, { recursive: true });
    this.port = await freePort();
    const modules = ['kex', 'tm', 'sl', 'rr', 'pv', 'xlog', 'usrloc', 'registrar', 'auth', 'textops', 'siputils'];
    const cfg = `#!KAMAILIO
debug=2
log_stderror=yes
children=2
tcp_children=2
auto_aliases=no
listen=udp:127.0.0.1:${this.port}
listen=tcp:127.0.0.1:${this.port}
mpath="/usr/lib/x86_64-linux-gnu/kamailio/modules/"
${modules.map((m) => `loadmodule "${m}.so"`).join('\n')}
request_route {
    if (has_totag()) {
        if (loose_route()) { t_relay(); exit; }
        if (is_method("ACK")) { if (t_check_trans()) t_relay(); exit; }
        sl_send_reply("404", "No such dialog");
        exit;
    }
    if (is_method("ACK|CANCEL")) { if (t_check_trans()) t_relay(); exit; }
    if (is_method("INVITE")) {
        // In-dialog requests come back through here, as through a PBX.
        record_route();
        if (lookup("location")) { t_relay(); exit; }
        if ($rU =~ "^[0-9]+$") { $du = "sip:127.0.0.1:" + $rU; t_relay(); exit; }
        sl_send_reply("404", "Not registered");
        exit;
    }
    if (!is_method("REGISTER")) { sl_send_reply("405", "Method Not Allowed"); exit; }
    $var(pw) = "";
    if ($fU == "alice") $var(pw) = "alicepw";
    if (!pv_auth_check("$fd", "$var(pw)", "0", "0")) {
        auth_challenge("$fd", "0");
        exit;
    }
    if (!save("location")) sl_reply_error();
}
`;
    writeFileSync(join(this.dir, 'kamailio.cfg'), cfg);
    const log = openSync(join(this.dir, 'kamailio.log'), 'w');
    this.process = spawn('kamailio', ['-f', join(this.dir, 'kamailio.cfg'), '-DD', '-E', '-m', '32', '-M', '8', '-w', this.dir],
      { stdio: ['ignore', log, log], detached: true });
    await waitFor(() => new Promise((resolve) => {
      const c = net.connect(this.port, '127.0.0.1', () => { c.destroy(); resolve(true); });
      c.on('error', () => resolve(false));
    }), 'kamailio');
    return this;
  }

  stop() {
    if (this.process && this.process.exitCode === null) process.kill(-this.process.pid, 'SIGTERM');
  }
}

// ---- sipp scenarios -------------------------------------------------------

const scenario = (steps) => `<?xml version="1.0" encoding="ISO-8859-1" ?>\n<scenario name="t">\n${steps}</scenario>\n`;
const send = (msg, retrans = false) => `${retrans ? '<send retrans="500">' : '<send>'}<![CDATA[${msg}]]></send>\n`;
const recv = (what, extra = '') => `<recv ${what}${extra}/>\n`;

// The description sipp gives: audio at `rtpPort` (the media peer's), PCMU
// and telephone events.
const sdp = (rtpPort, direction = '') => `v=0
o=sipp 1 1 IN IP4 127.0.0.1
s=-
c=IN IP4 127.0.0.1
t=0 0
m=audio ${rtpPort} RTP/AVP 0 101
a=rtpmap:0 PCMU/8000
a=rtpmap:101 telephone-event/8000
a=fmtp:101 0-15
${direction}`;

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
// `rtpPort`, takes `holds` hold/resume pairs of re-INVITEs (answering a hold
// `holdMs` late), then our BYE.
export function calledParty({ rtpPort, ringMs = 1500, holds = 0, holdMs = 0 }) {
  let steps = recv('request="INVITE"') + send(response('180 Ringing')) + `<pause milliseconds="${ringMs}"/>\n` +
    send(response('200 OK', { body: sdp(rtpPort) }), true) + recv('request="ACK"');
  for (let i = 0; i < holds; i += 1) {
    steps += recv('request="INVITE"') + send(response('100 Trying', { tag: false })) + `<pause milliseconds="${holdMs}"/>\n` +
      send(response('200 OK', { tag: false, body: sdp(rtpPort, 'a=recvonly\n') }), true) +
      recv('request="ACK"') + recv('request="INVITE"') + send(response('200 OK', { tag: false, body: sdp(rtpPort) }), true) +
      recv('request="ACK"');
  }
  steps += recv('request="BYE"', ' timeout="60000"') + send(response('200 OK', { tag: false }));
  return scenario(steps);
}

const inviteTo = (from) => `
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

v=0
o=sipp 1 1 IN IP4 [local_ip]
s=-
c=IN IP4 [media_ip]
t=0 0
m=audio [media_port] RTP/AVP 0
a=rtpmap:0 PCMU/8000
`;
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

// sipp calls as `name` (number `user`): once answered it waits for our BYE.
export function callerUntilOurBye({ name = 'Ana Maria', user = '2001' } = {}) {
  const from = `"${name}" <sip:${user}@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]`;
  return scenario(send(inviteTo(from), true) + recv('response="100"', ' optional="true"') +
    recv('response="180"', ' optional="true"') + recv('response="200"', ' rrs="true" timeout="60000"') +
    send(inDialog('ACK', 1, from)) + recv('request="BYE"', ' timeout="60000"') + send(response('200 OK', { tag: false })));
}

// sipp calls and expects to be turned away with 486 or 603.
export function callerRefused({ name = 'Bruno', user = '2002' } = {}) {
  const from = `"${name}" <sip:${user}@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]`;
  return scenario(send(inviteTo(from), true) + recv('response="100"', ' optional="true"') +
    recv('response="180"', ' optional="true"') + recv('response="603"', ' optional="true" next="refused"') +
    recv('response="486"', ' timeout="60000"') + '<label id="refused"/>\n' + send(ackFailure(from)));
}

export class Sipp {
  // `remote` empty: sipp waits for a call on `port`; otherwise it calls `service` there.
  async start(dir, xml, { port, remote = '', service = '' } = {}) {
    this.dir = dir;
    mkdirSync(dir, { recursive: true });
    this.port = port ?? (await freePort());
    writeFileSync(join(dir, 'scenario.xml'), xml);
    const args = [];
    if (remote) args.push(remote, '-s', service);
    args.push('-sf', join(dir, 'scenario.xml'), '-i', '127.0.0.1', '-p', String(this.port), '-mp', String(await freePort()),
      '-cp', String(await freePort()), '-t', 'u1', '-m', '1', '-timeout', '90s', '-timeout_error', '-nostdin',
      '-trace_msg', '-message_file', join(dir, 'messages.log'), '-trace_err', '-error_file', join(dir, 'errors.log'));
    this.process = spawn('sipp', args, { stdio: 'ignore' });
    this.ended = new Promise((resolve) => this.process.once('exit', (code) => resolve(code)));
    // sipp is listening once its message file exists.
    await waitFor(() => existsSync(join(dir, 'messages.log')) || this.process.exitCode !== null, 'sipp');
    return this;
  }

  // sipp's exit status (0: the call went as written), failing after `timeout`.
  async done(timeout = 20000) {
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
    return `${read('messages.log')}\n${read('errors.log')}`;
  }

  stop() {
    if (this.process && this.process.exitCode === null) this.process.kill('SIGTERM');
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
