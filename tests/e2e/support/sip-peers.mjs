// Real SIP peers on loopback for the browser tests that make calls: a
// kamailio registrar over UDP and TLS (a certificate from a throwaway CA)
// that routes calls to the users registered with it, and sipp running one
// scenario. Ports are chosen free at run time; both are stopped by pid.
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, openSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import net from 'node:net';
import dgram from 'node:dgram';

function tcpFree(port) {
  return new Promise((resolve) => {
    const s = net.createServer();
    s.once('error', () => resolve(0));
    s.listen(port, '127.0.0.1', () => {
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
    const p = await tcpFree(0);
    if (p && (await udpFree(p))) return p;
  }
  throw new Error('no free port');
}

export async function waitFor(check, what, timeout = 15000) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

const listening = (port) => new Promise((resolve) => {
  const c = net.connect(port, '127.0.0.1', () => { c.destroy(); resolve(true); });
  c.on('error', () => resolve(false));
});

function stop(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  const ended = new Promise((resolve) => child.once('exit', resolve));
  process.kill(-child.pid, 'SIGTERM');
  return ended;
}

// Users and their digest passwords, by the name they authenticate with.
const USERS = { alice: 'alicepw', ana: 's3cr3t-sip' };

export class Kamailio {
  constructor(dir) {
    this.dir = dir;
  }

  async start() {
    mkdirSync(this.dir, { recursive: true });
    const d = this.dir;
    const ssl = (...args) => execFileSync('openssl', args, { cwd: d, stdio: 'ignore' });
    ssl('req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', 'ca.key', '-out', 'ca.pem', '-days', '2', '-subj', '/CN=Orlentic-Test-CA');
    ssl('req', '-newkey', 'rsa:2048', '-nodes', '-keyout', 'srv.key', '-out', 'srv.csr', '-subj', '/CN=127.0.0.1');
    writeFileSync(join(d, 'ext.cnf'), 'subjectAltName=IP:127.0.0.1\n');
    ssl('x509', '-req', '-in', 'srv.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial', '-out', 'srv.pem', '-days', '2', '-extfile', 'ext.cnf');
    writeFileSync(join(d, 'tls.cfg'), `[server:default]\nmethod = TLSv1.2+\nverify_certificate = no\nrequire_certificate = no\n`
      + `private_key = ${d}/srv.key\ncertificate = ${d}/srv.pem\n[client:default]\nverify_certificate = no\nrequire_certificate = no\n`);
    this.udpPort = await freePort();
    do this.tlsPort = await freePort(); while (this.tlsPort === this.udpPort);
    const passwords = Object.entries(USERS).map(([u, p]) => `    if ($au == "${u}") $var(pw) = "${p}";`).join('\n');
    const cfg = `#!KAMAILIO
debug=2
log_stderror=yes
children=2
tcp_children=2
auto_aliases=no
listen=udp:127.0.0.1:${this.udpPort}
listen=tcp:127.0.0.1:${this.udpPort}
enable_tls=yes
listen=tls:127.0.0.1:${this.tlsPort}
mpath="/usr/lib/x86_64-linux-gnu/kamailio/modules/"
${['kex', 'tm', 'sl', 'pv', 'xlog', 'usrloc', 'registrar', 'auth', 'tls', 'textops', 'siputils', 'nathelper'].map((m) => `loadmodule "${m}.so"`).join('\n')}
modparam("tls", "config", "${d}/tls.cfg")
# A client over TLS or TCP takes its calls on the connection it registered
# on, and its dialogs' requests on the one it answered on: it listens on no
# port of its own that a registrar could reach.
modparam("nathelper", "received_avp", "$avp(RECEIVED)")
modparam("registrar", "received_avp", "$avp(RECEIVED)")
request_route {
    if (has_totag()) {
        handle_ruri_alias();
        if (is_method("ACK")) { forward(); exit; }
        t_relay();
        exit;
    }
    if (is_method("ACK")) { if (t_check_trans()) t_relay(); exit; }
    if (is_method("CANCEL")) { if (t_check_trans()) t_relay(); exit; }
    if (is_method("INVITE")) {
        if (!lookup("location")) { xlog("L_NOTICE", "NOTREG $rU\\n"); sl_send_reply("404", "Not registered"); exit; }
        xlog("L_NOTICE", "ROUTED $rm $rU\\n");
        t_relay();
        exit;
    }
    if (!is_method("REGISTER")) { sl_send_reply("405", "Method Not Allowed"); exit; }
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
    await waitFor(async () => (await listening(this.udpPort)) && listening(this.tlsPort), 'kamailio');
    return this;
  }

  get caFile() {
    return join(this.dir, 'ca.pem');
  }

  log() {
    return readFileSync(join(this.dir, 'kamailio.log'), 'utf8');
  }

  stop() {
    return stop(this.child);
  }
}

export class Sipp {
  // `remote` empty: sipp waits for a call; else "host:port" it calls.
  constructor(dir, scenario, { remote = '', extra = [] } = {}) {
    this.dir = dir;
    this.scenario = scenario;
    this.remote = remote;
    this.extra = extra;
  }

  async start() {
    mkdirSync(this.dir, { recursive: true });
    writeFileSync(join(this.dir, 'scenario.xml'), this.scenario);
    this.port = await freePort();
    const args = [...(this.remote ? [this.remote] : []), '-sf', join(this.dir, 'scenario.xml'), '-i', '127.0.0.1',
      '-p', String(this.port), '-mp', String(await freePort()), '-cp', String(await freePort()), '-t', 'u1', '-m', '1',
      '-timeout', '40s', '-timeout_error', '-nostdin', '-trace_msg', '-message_file', join(this.dir, 'messages.log'),
      '-trace_err', '-error_file', join(this.dir, 'errors.log'), ...this.extra];
    const out = openSync(join(this.dir, 'stdout.log'), 'w');
    this.child = spawn('sipp', args, { cwd: this.dir, stdio: ['ignore', out, out], detached: true });
    this.ended = new Promise((resolve) => this.child.once('exit', (code) => resolve(code)));
    await new Promise((r) => setTimeout(r, 300));
    return this;
  }

  /** sipp's exit status (0: the call went as the scenario says). */
  async result(timeout = 40000) {
    return Promise.race([this.ended, new Promise((r) => setTimeout(() => r('timed out'), timeout))]);
  }

  messages() {
    const read = (f) => { try { return readFileSync(join(this.dir, f), 'utf8'); } catch { return ''; } };
    return read('messages.log') + read('errors.log') + read('stdout.log');
  }

  stop() {
    return stop(this.child);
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
