#!/usr/bin/env python3
"""The wire fuzzer: a headless host (built with the sanitizers) fed mutated
SIP messages over one transport, as a peer on the LAN could send them.

  wire_fuzz.py --host build-fuzz/bin/orlentic-headless --transport udp|tcp|tls
               --seconds 60 --seeds core/fuzz/corpus/request_screen [--findings DIR]

The host listens on 127.0.0.1 only, with a certificate of its own for TLS
and calls answered at once, so that INVITEs open dialogs whose requests
(re-INVITE, INFO, REFER, BYE) are fuzzed too. Every few seconds a fresh
OPTIONS (on a new connection for TCP and TLS) must be answered: a host that
has died, or answers nothing for a while, is a finding, and the messages
sent before it are written to the findings folder as one file each. Every
packet goes to 127.0.0.1; the fuzzer stops by itself and stops the host by
its pid. Exit status 0 when the host lived and answered throughout.
"""

import argparse
import json
import os
import random
import re
import select
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
from collections import deque
from pathlib import Path

LIVENESS_EVERY = 3.0      # seconds between OPTIONS checks
LIVENESS_ANSWER = 5.0     # generous: a loaded 2-core machine under ASan
KEPT = 64                 # messages kept for the report of a finding

TOKENS = [b";tag=", b";tag= ", b";TAG=", b";branch=", b";branch=z9hG4bK", b";rport", b";received=", b";maddr=",
          b"SIP/2.0", b"sip/2.0", b"SIP/3.0", b"Content-Length: ", b"l: ", b"Content-Length: 99999",
          b"Content-Length: -1", b"\r\n", b"\r\n\r\n", b"\n", b"\r", b" ", b"\t", b":", b";", b",", b"<", b">",
          b"\"", b"\\", b"@", b"sip:", b"sips:", b"tel:", b"http:", b"[::1]", b"[::ffff:127.0.0.1]",
          b"Via: SIP/2.0/UDP 127.0.0.1", b"Require: foo", b"Route: <sip:x;lr>", b"Contact: *",
          b"Max-Forwards: 0", b"CSeq: 4294967296 INVITE", b"\x00", b"\xff", b"%00", b"=?", b"%"]
METHODS = [b"INVITE", b"ACK", b"BYE", b"CANCEL", b"OPTIONS", b"REFER", b"NOTIFY", b"INFO", b"UPDATE",
           b"PRACK", b"MESSAGE", b"SUBSCRIBE", b"REGISTER", b"FOO"]


def log(text):
    print(f"wire_fuzz: {text}", flush=True)


class Host:
    """The headless host as a child process, driven over its line protocol."""

    def __init__(self, binary, home, env):
        self.stderr = open(home / "host.stderr", "wb")
        child_env = dict(env)
        child_env["XDG_DATA_HOME"] = str(home / "data")
        child_env["XDG_CONFIG_HOME"] = str(home / "config")
        child_env["HOME"] = str(home)
        self.proc = subprocess.Popen([binary, "--sip-bind", "127.0.0.1", "--audio", "null"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=self.stderr, env=child_env)
        self.answers = {}
        self.cond = threading.Condition()
        self.next_id = 1
        # The host's events must be read, or a full pipe stops it.
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            try:
                message = json.loads(line)
            except ValueError:
                continue
            if "id" in message:
                with self.cond:
                    self.answers[message["id"]] = message
                    self.cond.notify_all()

    def request(self, cmd, args=None, timeout=60):
        with self.cond:
            ident = self.next_id
            self.next_id += 1
        self.proc.stdin.write((json.dumps({"id": ident, "cmd": cmd, "args": args or {}}) + "\n").encode())
        self.proc.stdin.flush()
        deadline = time.monotonic() + timeout
        with self.cond:
            while ident not in self.answers:
                left = deadline - time.monotonic()
                if left <= 0 or self.proc.poll() is not None:
                    raise RuntimeError(f"no answer to {cmd}")
                self.cond.wait(left)
            return self.answers.pop(ident)

    def alive(self):
        return self.proc.poll() is None

    def stop(self):
        if self.alive():
            try:
                self.proc.stdin.close()
                self.proc.wait(timeout=20)
            except Exception:
                self.proc.send_signal(signal.SIGKILL)
                self.proc.wait()
        self.stderr.close()


class Registrar:
    """The account's registrar on 127.0.0.1: answers every request 200, so
    that the account registers and calls to its user are answered."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.settimeout(0.5)
        self.port = self.sock.getsockname()[1]
        self.contact_user = "probe"  # the user part of the host's Contact, which calls reach
        self.running = True
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while self.running:
            try:
                data, source = self.sock.recvfrom(65536)
            except socket.timeout:
                continue
            except OSError:
                return
            if data.startswith(b"SIP/2.0"):
                continue
            head = data.split(b"\r\n\r\n", 1)[0].split(b"\r\n")
            contact = re.search(rb"(?im)^(?:contact|m) *:[^\r\n]*?sips?:([^@;>\r\n]+)@", data)
            if head[0].startswith(b"REGISTER") and contact:
                self.contact_user = contact.group(1).decode(errors="replace")
            copied = [h for h in head[1:] if re.match(rb"(?i)(via|from|to|call-id|cseq|contact) *:", h)]
            copied = [h + b";tag=reg" if re.match(rb"(?i)to *:", h) and b";tag=" not in h else h for h in copied]
            copied = [h + b";expires=300" if re.match(rb"(?i)contact *:", h) else h for h in copied]
            answer = b"SIP/2.0 200 OK\r\n" + b"\r\n".join(copied) + b"\r\nContent-Length: 0\r\n\r\n"
            try:
                self.sock.sendto(answer, source)
            except OSError:
                pass

    def stop(self):
        self.running = False
        self.thread.join()
        self.sock.close()


def socket_inodes(pid):
    inodes = set()
    for fd in Path(f"/proc/{pid}/fd").iterdir():
        try:
            target = os.readlink(fd)
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[8:-1])
    return inodes


def local_ports(pid, table, state=None):
    inodes = socket_inodes(pid)
    ports = []
    with open(table) as f:
        next(f)
        for line in f:
            fields = line.split()
            if fields[9] in inodes and (state is None or fields[3] == state):
                ports.append(int(fields[1].split(":")[1], 16))
    return ports


def make_certificate(home):
    key, cert = home / "key.pem", home / "cert.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", str(key), "-out", str(cert)],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    pem = home / "host.pem"
    pem.write_bytes(cert.read_bytes() + key.read_bytes())
    return pem


class Transport:
    """Sends messages to the host over UDP, or over TCP/TLS connections
    opened one after another, and reads what comes back."""

    def __init__(self, kind, port):
        self.kind, self.port = kind, port
        self.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        self.tls.check_hostname = False
        self.tls.verify_mode = ssl.CERT_NONE
        self.conn = None
        self.sent_on_conn = 0

    def open(self):
        if self.kind == "udp":
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            s.bind(("127.0.0.1", 0))
            s.connect(("127.0.0.1", self.port))
            return s
        s = socket.create_connection(("127.0.0.1", self.port), timeout=5)
        if self.kind == "tls":
            s = self.tls.wrap_socket(s, server_hostname="127.0.0.1")
        s.setblocking(False)
        return s

    def local_port(self):
        if self.conn is None:
            self.conn = self.open()
            self.sent_on_conn = 0
        return self.conn.getsockname()[1]

    def send(self, data, split):
        """Sends `data`; answers what the host had sent back by then."""
        try:
            if self.conn is None:
                self.conn = self.open()
                self.sent_on_conn = 0
            if self.kind == "udp":
                self.conn.send(data[:65507])
            else:
                # A stream takes the message in one write or in pieces.
                pieces = [data] if not split else [data[i:i + split] for i in range(0, len(data), split)]
                for piece in pieces:
                    self.conn.setblocking(True)
                    self.conn.settimeout(2)
                    self.conn.sendall(piece)
            self.sent_on_conn += 1
        except (OSError, ssl.SSLError):
            self.close()
        return self.drain()

    def drain(self):
        """Reads (and drops) what the host sent; the connection ends when it did."""
        if self.conn is None:
            return b""
        got = b""
        try:
            self.conn.setblocking(False)
            while True:
                if not select.select([self.conn], [], [], 0)[0] and not (self.kind == "tls" and self.conn.pending()):
                    break
                chunk = self.conn.recv(65536)
                if not chunk:
                    self.close()
                    break
                got += chunk
        except (BlockingIOError, ssl.SSLWantReadError):
            pass
        except (OSError, ssl.SSLError):
            self.close()
        return got

    def close(self):
        if self.conn is not None:
            try:
                self.conn.close()
            except OSError:
                pass
        self.conn = None


def options_request(kind, local_port, host_port, call_id):
    tp = kind.upper()
    return (f"OPTIONS sip:probe@127.0.0.1:{host_port} SIP/2.0\r\n"
            f"Via: SIP/2.0/{tp} 127.0.0.1:{local_port};branch=z9hG4bK{call_id};rport\r\n"
            f"Max-Forwards: 70\r\nFrom: <sip:fuzz@127.0.0.1>;tag={call_id}\r\nTo: <sip:probe@127.0.0.1>\r\n"
            f"Call-ID: {call_id}@127.0.0.1\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n").encode()


def answered(kind, host_port, timeout):
    """Whether a fresh OPTIONS on a fresh socket (or connection) gets a final answer in time."""
    t = Transport(kind, host_port)
    deadline = time.monotonic() + timeout
    try:
        call_id = f"live{random.getrandbits(48):x}"
        got = t.send(options_request(kind, t.local_port(), host_port, call_id), 0)
        while True:
            if re.search(rb"SIP/2\.0 [2-6]\d\d [^\r\n]*\r\n", got) and call_id.encode() in got:
                return True
            if t.conn is None or time.monotonic() >= deadline:
                return False
            if select.select([t.conn], [], [], 0.05)[0] or (kind == "tls" and t.conn.pending()):
                got += t.drain()
    except (OSError, ssl.SSLError):
        return False
    finally:
        t.close()


class Mutator:
    def __init__(self, seeds, rng):
        self.seeds, self.rng = seeds, rng

    def mutate(self, data):
        r = self.rng
        data = bytearray(data)
        for _ in range(r.randint(1, 6)):
            choice = r.randrange(11)
            at = r.randrange(len(data) + 1) if data else 0
            if choice == 0 and data:                                   # flip a byte
                data[min(at, len(data) - 1)] = r.randrange(256)
            elif choice == 1:                                          # insert a token
                data[at:at] = r.choice(TOKENS)
            elif choice == 2 and data:                                 # delete a range
                del data[at:at + r.randint(1, 32)]
            elif choice == 3 and data:                                 # repeat a range
                piece = data[at:at + r.randint(1, 64)]
                data[at:at] = piece * r.randint(1, 50)
            elif choice in (4, 5):                                     # work on lines
                lines = bytes(data).split(b"\r\n")
                i = r.randrange(len(lines))
                op = r.randrange(4)
                if op == 0:
                    del lines[i]
                elif op == 1:
                    lines.insert(i, lines[r.randrange(len(lines))])
                elif op == 2:
                    lines[i] = lines[i] + r.choice(TOKENS) + bytes(r.choice(b"abc1;=") for _ in range(r.randint(0, 8)))
                else:
                    # One of a seed's first lines; a seed may have fewer than
                    # three, or end its lines with a bare LF.
                    seed_lines = r.choice(self.seeds).split(b"\r\n")
                    lines.insert(i, seed_lines[r.randrange(min(3, len(seed_lines)))])
                data = bytearray(b"\r\n".join(lines))
            elif choice == 6:                                          # another method
                data = bytearray(re.sub(rb"^[A-Z]+ ", r.choice(METHODS) + b" ", bytes(data), count=1))
            elif choice == 7:                                          # a Content-Length that lies
                data = bytearray(re.sub(rb"(?im)^(content-length|l) *: *\d+",
                                        b"Content-Length: " + str(r.choice([0, 1, 5, 200, 70000, 2**32])).encode(),
                                        bytes(data), count=1))
            elif choice == 8:                                          # an empty or odd tag
                data = bytearray(re.sub(rb";tag=[^;\r\n>]*", r.choice([b";tag=", b";tag= ", b";TAG=", b";tag=;tag=1"]),
                                        bytes(data), count=1))
            elif choice == 9:                                          # a long header
                data[at:at] = b"\r\nX-Long: " + b"h" * r.choice([100, 1000, 8000, 30000])
            elif choice == 10:                                         # the body cut or grown
                end = data.find(b"\r\n\r\n")
                if end >= 0:
                    data = data[:end + 4 + r.randrange(max(1, len(data) - end - 3))] if r.random() < 0.5 else \
                        data + bytes(r.randrange(256) for _ in range(r.randint(1, 300)))
        return bytes(data)


SDP = (b"v=0\r\no=fuzz 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
       b"m=audio 4000 RTP/AVP 0 101\r\na=rtpmap:101 telephone-event/8000\r\n")


def in_dialog(method, kind, user, local_port, host_port, call_id, from_tag, to_tag, cseq, body=b""):
    tp = kind.upper()
    head = (f"{method} sip:{user}@127.0.0.1:{host_port} SIP/2.0\r\n"
            f"Via: SIP/2.0/{tp} 127.0.0.1:{local_port};branch=z9hG4bK{random.getrandbits(40):x};rport\r\n"
            f"Max-Forwards: 70\r\nFrom: <sip:fuzz@127.0.0.1:{local_port}>;tag={from_tag}\r\n"
            f"To: <sip:{user}@127.0.0.1:{host_port}>" + (f";tag={to_tag}" if to_tag else "") + "\r\n"
            f"Call-ID: {call_id}\r\nCSeq: {cseq} {method}\r\nContact: <sip:fuzz@127.0.0.1:{local_port}>\r\n")
    if body:
        head += "Content-Type: application/sdp\r\n"
    return head.encode() + f"Content-Length: {len(body)}\r\n\r\n".encode() + body


def dialog_messages(kind, user, transport, host_port, rng, counts):
    """An INVITE the host answers, then requests inside its dialog (the To
    tag from its 200), for the mutator to work on."""
    port = transport.local_port()
    call_id = f"dlg{rng.getrandbits(40):x}@127.0.0.1"
    from_tag = f"{rng.getrandbits(32):x}"
    got = transport.send(in_dialog("INVITE", kind, user, port, host_port, call_id, from_tag, None, 1, SDP), 0)
    deadline = time.monotonic() + 3
    while time.monotonic() < deadline and transport.conn is not None:
        select.select([transport.conn], [], [], 0.1)
        got += transport.drain()
        if re.search(rb"SIP/2\.0 200", got):
            break
    m = re.search(rb"(?im)^(?:to|t) *:[^\r\n]*;tag=([^;\r\n>]+)", got[got.find(b"SIP/2.0 200"):] if b"SIP/2.0 200" in got else b"")
    to_tag = m.group(1).decode(errors="replace") if m else None
    if to_tag:
        counts["answered"] += 1
    return [in_dialog("ACK", kind, user, port, host_port, call_id, from_tag, to_tag, 1),
            in_dialog("INVITE", kind, user, port, host_port, call_id, from_tag, to_tag, 2, SDP),
            in_dialog("INFO", kind, user, port, host_port, call_id, from_tag, to_tag, 3),
            in_dialog("REFER", kind, user, port, host_port, call_id, from_tag, to_tag, 4),
            in_dialog("BYE", kind, user, port, host_port, call_id, from_tag, to_tag, 5)]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--transport", choices=["udp", "tcp", "tls"], required=True)
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--seeds", required=True)
    parser.add_argument("--findings", default=None)
    parser.add_argument("--seed", type=int, default=None)
    # A known fault that would end every host at once: messages matching
    # this (a bytes regular expression) are not sent, so that the run gets
    # past it to others.
    parser.add_argument("--skip", default=None)
    # Sends the messages of a finding's folder again, one connection (or
    # socket) each, and checks the host after each of them.
    parser.add_argument("--replay", default=None)
    args = parser.parse_args()
    rng = random.Random(args.seed if args.seed is not None else time.time_ns())
    kind = args.transport

    templates = [p.read_bytes() for p in sorted(Path(args.seeds).iterdir()) if p.is_file()]
    if args.replay:
        return replay(args, kind)
    home = Path(tempfile.mkdtemp(prefix="orlentic-wire-"))
    pem = make_certificate(home)
    registrar = Registrar()
    counts = {"messages": 0, "dialogs": 0, "answered": 0, "checks": 0, "hosts": 0}
    findings = []
    deadline = time.monotonic() + args.seconds
    try:
        # A host that died or stalled is reported and a fresh one started,
        # until the time is up.
        while time.monotonic() < deadline - 5:
            session = home / f"host{counts['hosts']}"
            session.mkdir()
            counts["hosts"] += 1
            outcome = fuzz_one_host(args, kind, rng, templates, session, pem, registrar, deadline, counts)
            if outcome is None:
                shutil.rmtree(session, ignore_errors=True)
                continue
            if outcome == "no port":
                return 2
            findings.append(report_finding(args, kind, session, *outcome))
    finally:
        registrar.stop()
        shutil.rmtree(home, ignore_errors=True)
    log(f"{kind.upper()}: {counts['messages']} messages, {counts['dialogs']} INVITEs "
        f"({counts['answered']} answered 200), {counts['checks']} liveness checks, {counts['hosts']} hosts, {len(findings)} findings")
    for f in findings:
        log(f"  {f}")
    return 1 if findings else 0


def start_host(args, kind, session, pem, registrar):
    """A host set up for fuzzing and the port it takes this transport on (None: none answers)."""
    host = Host(args.host, session, os.environ)
    try:
        host.request("set_setting", {"key": "net.tlsCert", "value": json.dumps(str(pem))})
        host.request("sip_initialize")
        # Calls to the account's user are answered at once: their dialogs
        # are fuzzed too.
        account = {"id": "fuzz", "displayName": "", "sipUser": "probe", "sipDomain": "127.0.0.1",
                   "sipPassword": "pw", "port": registrar.port}
        host.request("sip_register", {"account": account})
        host.request("set_auto_answer", {"delaySeconds": 0})
        # The listener that answers OPTIONS over this transport; a host that
        # has just started may take a while to.
        port, candidates = None, []
        found_by = time.monotonic() + 20
        while port is None and time.monotonic() < found_by and host.alive():
            time.sleep(0.5)
            if kind == "udp":
                candidates = local_ports(host.proc.pid, "/proc/net/udp")
            else:
                candidates = local_ports(host.proc.pid, "/proc/net/tcp", "0A")
            port = next((p for p in candidates if answered(kind, p, 3)), None)
    except Exception:
        host.stop()
        raise
    if port is None:
        log(f"no {kind.upper()} port of the host answers OPTIONS (ports {candidates})")
    return host, port


def replay(args, kind):
    home = Path(tempfile.mkdtemp(prefix="orlentic-wire-"))
    registrar = Registrar()
    host, port = start_host(args, kind, home, make_certificate(home), registrar)
    bad = 0
    try:
        if port is None:
            return 2
        recorded = Path(args.replay) / "host_port"
        old_port = recorded.read_text().strip() if recorded.exists() else "5060"
        for path in sorted(Path(args.replay).glob("*.sip")):
            t = Transport(kind, port)
            local = t.local_port()
            message = path.read_bytes().replace(b"127.0.0.1:5062", f"127.0.0.1:{local}".encode()) \
                                       .replace(f"127.0.0.1:{old_port}".encode(), f"127.0.0.1:{port}".encode())
            started = time.monotonic()
            t.send(message, 0)
            time.sleep(0.2)
            t.close()
            ok = answered(kind, port, LIVENESS_ANSWER)
            log(f"{path.name} ({len(message)} bytes): {'answered' if ok else 'NO ANSWER'} "
                f"after {time.monotonic() - started:.2f} s")
            if not ok:
                bad += 1
                if not host.alive():
                    log("the host died")
                    break
    finally:
        host.stop()
        registrar.stop()
        shutil.rmtree(home, ignore_errors=True)
    return 1 if bad else 0


def fuzz_one_host(args, kind, rng, templates, session, pem, registrar, deadline, counts):
    """Fuzzes one host until the deadline: None, or (what happened, the messages sent before)."""
    host, port = None, None
    sent = deque(maxlen=KEPT)
    finding = None
    try:
        host, port = start_host(args, kind, session, pem, registrar)
        if port is None:
            return "no port"
        log(f"host pid {host.proc.pid}, SIP over {kind.upper()} on 127.0.0.1:{port}")

        transport = Transport(kind, port)
        mutator = Mutator(templates, rng)
        next_check = time.monotonic() + LIVENESS_EVERY
        dialog = []
        while time.monotonic() < deadline:
            if not host.alive():
                finding = "the host ended"
                break
            if time.monotonic() >= next_check:
                counts["checks"] += 1
                if not answered(kind, port, LIVENESS_ANSWER):
                    finding = "the host died" if not host.alive() else \
                        f"no answer to OPTIONS within {LIVENESS_ANSWER:.0f} s"
                    break
                next_check = time.monotonic() + LIVENESS_EVERY
            # A stream carries a few messages, then a new connection starts.
            if kind != "udp" and transport.sent_on_conn >= rng.randint(1, 8):
                transport.close()
            local = transport.local_port()
            if not dialog and rng.random() < 0.05:
                dialog = dialog_messages(kind, registrar.contact_user, transport, port, rng, counts)
                counts["dialogs"] += 1
            if dialog and rng.random() < 0.5:
                base = dialog.pop(0)
            else:
                base = rng.choice(templates)
                base = base.replace(b"127.0.0.1:5062", f"127.0.0.1:{local}".encode()) \
                           .replace(b"127.0.0.1:5060", f"127.0.0.1:{port}".encode()) \
                           .replace(b"SIP/2.0/TCP 127.0.0.1", f"SIP/2.0/{kind.upper()} 127.0.0.1".encode()) \
                           .replace(b"SIP/2.0/UDP 127.0.0.1", f"SIP/2.0/{kind.upper()} 127.0.0.1".encode())
            message = mutator.mutate(base) if rng.random() < 0.9 else base
            if args.skip and re.search(args.skip.encode(), message):
                continue
            sent.append(message)
            split = 0 if rng.random() < 0.7 else rng.choice([1, 7, 100, 1000])
            transport.send(message, split)
            counts["messages"] += 1
        transport.close()
        if finding is None and host.alive() and not answered(kind, port, LIVENESS_ANSWER):
            finding = "no answer to the last OPTIONS"
    except (RuntimeError, OSError) as e:
        finding = f"the host stopped answering its commands ({e})"
    finally:
        if host:
            host.stop()
    stderr_text = (session / "host.stderr").read_text(errors="replace")
    if finding is None and ("ERROR: AddressSanitizer" in stderr_text or "runtime error:" in stderr_text):
        finding = "a sanitizer report"
    return None if finding is None else (finding, list(sent), port)


def report_finding(args, kind, session, finding, sent, host_port):
    stderr_text = (session / "host.stderr").read_text(errors="replace")
    log(f"FINDING over {kind.upper()}: {finding}")
    report = re.search(r"(==\d+==ERROR.*|.*runtime error:.*)", stderr_text, re.S)
    summary = finding
    if report:
        lines = report.group(1).splitlines()
        print("\n".join(lines[:40]))
        kind_line = next((l for l in lines if "ERROR: AddressSanitizer" in l or "runtime error:" in l), lines[0])
        ours = next((l.strip() for l in lines if "/core/src/" in l), "")
        summary += ": " + re.sub(r" on address.*| \(pc .*", "", kind_line.split("ERROR: ")[-1])[:120]
        if ours:
            summary += " at " + ours[ours.find(" in ") + 4:][:200]
    if args.findings:
        out = Path(args.findings) / f"{kind}-{time.strftime('%H%M%S')}-{random.getrandbits(16):04x}"
        out.mkdir(parents=True, exist_ok=True)
        for i, m in enumerate(sent):
            (out / f"{i:03d}.sip").write_bytes(m)
        (out / "host.stderr").write_text(stderr_text)
        # What a replay puts its own host's port in place of.
        (out / "host_port").write_text(f"{host_port}\n")
        log(f"the last {len(sent)} messages sent are in {out}")
        summary += f" ({out})"
    return summary


if __name__ == "__main__":
    sys.exit(main())
