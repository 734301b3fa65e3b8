// SIP peers on loopback for the browser tests: a kamailio registrar that
// knows alice (alicepw) and bob (bobpw), logs each registration and
// subscription, and hands a call to one of the numbers it is given on to
// the port of a sipp that answers; all on ports free at run time, stopped by
// process id.
import { spawn } from 'node:child_process';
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

// A port free for both TCP and UDP.
export async function freePort() {
  for (let i = 0; i < 50; i += 1) {
    const p = await tcpFree(0);
    if (p && (await udpFree(p))) return p;
  }
  throw new Error('no free port');
}

async function until(check, what, timeout = 15000) {
  const end = Date.now() + timeout;
  for (;;) {
    if (await check()) return;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

function stopProcess(child, signal = 'SIGTERM') {
  if (!child || child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  const ended = new Promise((resolve) => child.once('exit', resolve));
  process.kill(-child.pid, signal);
  return ended;
}

export class Kamailio {
  constructor(dir) {
    this.dir = dir;
  }

  // `calls` maps a dialled number to the port of the peer that takes it.
  async start({ calls = {} } = {}) {
    this.port = await freePort();
    const dir = join(this.dir, 'kamailio');
    mkdirSync(dir, { recursive: true });
    const modules = ['kex', 'tm', 'sl', 'pv', 'xlog', 'usrloc', 'registrar', 'auth', 'textops', 'siputils', 'maxfwd'];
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
    if (has_totag()) { t_relay(); exit; }
    if (is_method("SUBSCRIBE")) { xlog("L_NOTICE", "SUB $fU $rU\\n"); sl_send_reply("404", "Not Here"); exit; }
    if (is_method("INVITE")) {
        xlog("L_NOTICE", "INVITE $fU $rU\\n");
        if (lookup("location")) { t_relay(); exit; }
${Object.entries(calls).map(([number, port]) => `        if ($rU == "${number}") { $du = "sip:127.0.0.1:${port}"; t_relay(); exit; }`).join('\n')}
        sl_send_reply("404", "Not Found");
        exit;
    }
    if (is_method("ACK|BYE|CANCEL")) { t_relay(); exit; }
    if (!is_method("REGISTER")) { sl_send_reply("405", "Method Not Allowed"); exit; }
    if (!is_present_hf("Authorization")) xlog("L_NOTICE", "REGISTER $fU\n");
    $var(pw) = "";
    if ($fU == "alice") $var(pw) = "alicepw";
    if ($fU == "bob") $var(pw) = "bobpw";
    if (!pv_auth_check("$fd", "$var(pw)", "0", "0")) {
        $var(rc) = $rc;
        if ($var(rc) == -2 || $var(rc) == -3) { xlog("L_NOTICE", "REGFAIL $fU\\n"); sl_send_reply("403", "Forbidden"); exit; }
        auth_challenge("$fd", "0");
        exit;
    }
    xlog("L_NOTICE", "REGOK $fU expires=$hdr(Expires)\\n");
    if (!save("location")) sl_reply_error();
}
`;
    writeFileSync(join(dir, 'kamailio.cfg'), cfg);
    this.logPath = join(this.dir, 'kamailio.log');
    const log = openSync(this.logPath, 'w');
    this.child = spawn('kamailio', ['-f', join(dir, 'kamailio.cfg'), '-DD', '-E', '-m', '32', '-M', '8', '-w', dir], {
      stdio: ['ignore', log, log],
      detached: true,
    });
    await until(
      () =>
        new Promise((resolve) => {
          const c = net.connect(this.port, '127.0.0.1', () => {
            c.destroy();
            resolve(true);
          });
          c.on('error', () => resolve(false));
        }),
      'kamailio',
    );
    return this;
  }

  // The registrar's notices in order: REGISTER (a first, unanswered
  // request), REGOK, REGFAIL, SUB and INVITE.
  notices() {
    return readFileSync(this.logPath, 'utf8')
      .split('\n')
      .map((line) => line.match(/\b(REGISTER \w+|REGOK \w+|REGFAIL \w+|SUB \w+ \w+|INVITE \w+ \w+)/)?.[1])
      .filter(Boolean);
  }

  stop() {
    return stopProcess(this.child);
  }
}

// sipp's own answering scenario on a free port, echoing the call's audio;
// it ends after one call.
export class AnsweringSipp {
  constructor(dir) {
    this.dir = dir;
  }

  async start() {
    this.port = await freePort();
    this.mediaPort = await freePort();
    const log = openSync(join(this.dir, `sipp-${this.port}.log`), 'w');
    this.child = spawn('sipp', ['-sn', 'uas', '-i', '127.0.0.1', '-p', String(this.port), '-mi', '127.0.0.1',
      '-mp', String(this.mediaPort), '-rtp_echo', '-m', '1', '-nostdin'], {
      cwd: this.dir,
      stdio: ['ignore', log, log],
      detached: true,
    });
    this.exited = new Promise((resolve) => this.child.once('exit', (code) => resolve(code)));
    await until(() => udpFree(this.port).then((free) => !free), 'sipp');
    return this;
  }

  // Its exit code once the call is over, or a failure after `timeout` ms.
  ended(timeout = 15000) {
    return Promise.race([
      this.exited,
      new Promise((_, reject) => setTimeout(() => reject(new Error('sipp still in its call')), timeout).unref()),
    ]);
  }

  stop() {
    return stopProcess(this.child, 'SIGKILL');
  }
}
