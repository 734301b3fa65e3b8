#!/usr/bin/env python3
"""What a flood of SIP requests costs the headless host in memory: 1,000,000
OPTIONS over UDP on loopback (each a new Call-ID, each answered 200 and
traced), with the host's output read as a window would read its events.
Prints the resident set size before the flood, at its end, ten seconds
later, and 40 s later (past the 32 s a server transaction over UDP stays to
absorb retransmissions): with the trace's events in flight bounded, the
growth stays bounded.

Usage: bench/options_flood.py [build-dir] [count]"""
import json
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))
build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "build")
count = int(sys.argv[2]) if len(sys.argv) > 2 else 1_000_000
host_bin = os.path.join(build, "bin", "orlentic-headless")
if not os.access(host_bin, os.X_OK):
    sys.exit(f"no {host_bin}: build first (make build)")


def rss_mib(pid):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) / 1024
    return 0.0


def loopback_udp_ports(pid):
    """The UDP ports the process has bound on 127.0.0.1."""
    inodes = set()
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[8:-1])
    ports = []
    for line in open(f"/proc/{pid}/net/udp").readlines()[1:]:
        fields = line.split()
        address, port = fields[1].split(":")
        if fields[9] in inodes and address == "0100007F":
            ports.append(int(port, 16))
    return ports


def options(port, n, our_port):
    return (f"OPTIONS sip:flood@127.0.0.1:{port} SIP/2.0\r\n"
            f"Via: SIP/2.0/UDP 127.0.0.1:{our_port};branch=z9hG4bKflood{n}\r\n"
            f"From: <sip:flood@127.0.0.1>;tag=f{n}\r\nTo: <sip:alice@127.0.0.1>\r\n"
            f"Call-ID: flood-{n}@127.0.0.1\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\n"
            "Content-Length: 0\r\n\r\n").encode()


work = tempfile.mkdtemp(prefix="orl-flood-")
env = dict(os.environ, XDG_DATA_HOME=os.path.join(work, "data"), XDG_CONFIG_HOME=os.path.join(work, "config"))
host = subprocess.Popen([host_bin, "--sip-bind", "127.0.0.1"], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                        stderr=open(os.path.join(work, "host.err"), "w"), bufsize=0)
try:
    host.stdin.write((json.dumps({"id": 1, "cmd": "sip_initialize", "args": {}}) + "\n").encode())
    host.stdin.flush()
    reader = host.stdout
    while True:
        line = reader.readline()
        if not line:
            sys.exit("the host ended before answering sip_initialize")
        if json.loads(line).get("id") == 1:
            break
    lines = [0]

    def drain():  # the window's part: every event taken as it comes
        for _ in iter(reader.readline, b""):
            lines[0] += 1

    threading.Thread(target=drain, daemon=True).start()

    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 0))
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 16)
    our_port = sock.getsockname()[1]
    sip_port = None
    for _ in range(50):  # the SIP socket is the one that answers
        for port in loopback_udp_ports(host.pid):
            sock.sendto(options(port, 0, our_port), ("127.0.0.1", port))
        sock.settimeout(0.2)
        try:
            data, (_, port) = sock.recvfrom(65535)
            if data.startswith(b"SIP/2.0 200"):
                sip_port = port
                break
        except socket.timeout:
            pass
    if sip_port is None:
        sys.exit("no SIP port of the host answered")
    sock.setblocking(False)
    time.sleep(2)
    before = rss_mib(host.pid)
    start = time.time()
    for n in range(1, count + 1):
        try:
            sock.sendto(options(sip_port, n, our_port), ("127.0.0.1", sip_port))
        except BlockingIOError:
            time.sleep(0.001)
        if n % 200 == 0:
            time.sleep(0.001)  # about what loopback and one loop thread take; the rest would be dropped unread
            try:
                while True:
                    sock.recv(65535)
            except BlockingIOError:
                pass
    sent_for = time.time() - start
    at_end = rss_mib(host.pid)
    time.sleep(10)
    later = rss_mib(host.pid)
    time.sleep(30)
    settled = rss_mib(host.pid)
    print(f"{count} UDP OPTIONS in {sent_for:.1f} s; headless host RSS: before {before:.1f} MiB, "
          f"at the end {at_end:.1f} MiB, 10 s later {later:.1f} MiB, 40 s later {settled:.1f} MiB; "
          f"{lines[0]} output lines read")
finally:
    try:
        host.stdin.close()
        host.wait(timeout=30)
    except Exception:
        host.kill()
