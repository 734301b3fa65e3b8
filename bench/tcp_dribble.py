#!/usr/bin/env python3
"""What a slow sender costs the headless host's CPU over TCP: one OPTIONS
of about 64 KiB (short header lines) written in pieces of 1, 16 and 1,024
bytes, each size on a connection of its own. Prints the host's CPU time
for each (from /proc, utime + stime) and whether the 200 came: framing
that reads each byte once costs about the same whatever the piece size.

Usage: bench/tcp_dribble.py [build-dir]"""
import json
import os
import socket
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "build")
host_bin = os.path.join(build, "bin", "orlentic-headless")
if not os.access(host_bin, os.X_OK):
    sys.exit(f"no {host_bin}: build first (make build)")
ticks = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / ticks


def loopback_tcp_listeners(pid):
    inodes = set()
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[8:-1])
    ports = []
    for line in open(f"/proc/{pid}/net/tcp").readlines()[1:]:
        fields = line.split()
        address, port = fields[1].split(":")
        if fields[9] in inodes and address == "0100007F" and fields[3] == "0A":
            ports.append(int(port, 16))
    return ports


def options(port, our_port, n, filler):
    return (f"OPTIONS sip:alice@127.0.0.1:{port} SIP/2.0\r\n"
            f"Via: SIP/2.0/TCP 127.0.0.1:{our_port};branch=z9hG4bKdribble{n}\r\n"
            f"From: <sip:slow@127.0.0.1>;tag=d{n}\r\nTo: <sip:alice@127.0.0.1>\r\n"
            f"Call-ID: dribble-{n}@127.0.0.1\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\n"
            + "X: y\r\n" * filler + "Content-Length: 0\r\n\r\n").encode()


def answered(sock, timeout=10):
    sock.settimeout(timeout)
    data = b""
    try:
        while b"\r\n\r\n" not in data:
            chunk = sock.recv(65536)
            if not chunk:
                break
            data += chunk
    except socket.timeout:
        pass
    return data.split(b"\r\n", 1)[0].decode(errors="replace")


work = tempfile.mkdtemp(prefix="orl-dribble-")
env = dict(os.environ, XDG_DATA_HOME=os.path.join(work, "data"), XDG_CONFIG_HOME=os.path.join(work, "config"))
host = subprocess.Popen([host_bin, "--sip-bind", "127.0.0.1"], env=env, stdin=subprocess.PIPE,
                        stdout=subprocess.DEVNULL, stderr=open(os.path.join(work, "host.err"), "w"), bufsize=0)
try:
    host.stdin.write((json.dumps({"id": 1, "cmd": "sip_initialize", "args": {}}) + "\n").encode())
    host.stdin.flush()
    sip_port = None
    for _ in range(50):
        for port in loopback_tcp_listeners(host.pid):
            s = socket.create_connection(("127.0.0.1", port))
            s.sendall(options(port, s.getsockname()[1], 0, 0))
            if answered(s, 0.5).startswith("SIP/2.0 200"):
                sip_port = port
            s.close()
            if sip_port:
                break
        if sip_port:
            break
        time.sleep(0.1)
    if sip_port is None:
        sys.exit("no TCP port of the host answered")
    figures = {}
    for n, piece in enumerate((1, 16, 1024), start=1):
        s = socket.create_connection(("127.0.0.1", sip_port))
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        message = options(sip_port, s.getsockname()[1], n, 10800)
        before = cpu_seconds(host.pid)
        for at in range(0, len(message), piece):
            s.sendall(message[at:at + piece])
        status = answered(s)
        figures[piece] = (cpu_seconds(host.pid) - before, status)
        s.close()
    print(json.dumps({"bytes": len(message), "cpu_seconds": {str(k): round(v[0], 3) for k, v in figures.items()},
                      "answers": {str(k): v[1] for k, v in figures.items()}}))
finally:
    try:
        host.stdin.close()
        host.wait(timeout=30)
    except Exception:
        host.kill()
