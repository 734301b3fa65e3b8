#!/usr/bin/env bash
# Incoming-call set-up time (INVITE to 200) over UDP and over TCP: sipp
# places back-to-back calls (one at a time; over TCP all on one connection)
# to the headless host, which answers at once. Prints mean, median and 95th
# percentile of both and whether the TCP median is within twice the UDP one.
# Everything stays on 127.0.0.1; no root needed.
# Usage: bench/tcp_call_setup.sh [build-dir] [calls]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
calls=${2:-200}
host_bin="$build/bin/orlentic-headless"
[ -x "$host_bin" ] || { echo "no $host_bin: build first (make build)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$work/uac.xml" <<'XML'
<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="back-to-back calls">
<send retrans="500"><![CDATA[
INVITE sip:[service]@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: "Bench" <sip:bench@[local_ip]:[local_port]>;tag=[pid]b[call_number]
To: <sip:[service]@[remote_ip]:[remote_port]>
Call-ID: [call_id]
CSeq: 1 INVITE
Contact: <sip:bench@[local_ip]:[local_port];transport=[transport]>
Max-Forwards: 70
Content-Type: application/sdp
Content-Length: [len]

v=0
o=bench 1 1 IN IP[local_ip_type] [local_ip]
s=-
c=IN IP[media_ip_type] [media_ip]
t=0 0
m=audio [media_port] RTP/AVP 0
a=rtpmap:0 PCMU/8000
]]></send>
<recv response="100" optional="true"/>
<recv response="180" optional="true"/>
<recv response="200" rrs="true"/>
<send><![CDATA[
ACK [next_url] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
[last_From:]
[last_To:]
Call-ID: [call_id]
CSeq: 1 ACK
Contact: <sip:bench@[local_ip]:[local_port];transport=[transport]>
Max-Forwards: 70
Content-Length: 0

]]></send>
<send retrans="500"><![CDATA[
BYE [next_url] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
[last_From:]
[last_To:]
Call-ID: [call_id]
CSeq: 2 BYE
Contact: <sip:bench@[local_ip]:[local_port];transport=[transport]>
Max-Forwards: 70
Content-Length: 0

]]></send>
<recv response="200" crlf="true"/>
</scenario>
XML

python3 - "$work" "$host_bin" "$calls" <<'PY'
import json, os, socket, statistics, subprocess, sys, threading, time

work, host_bin, calls = sys.argv[1], sys.argv[2], int(sys.argv[3])

def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]

def setup_times(path):
    """INVITE (first send) to its 200, per call, from sipp's message trace."""
    calls, stamp, kind, first, call_id, cseq = {}, None, None, None, None, None
    def close():
        if stamp is None or call_id is None or first is None:
            return
        times = calls.setdefault(call_id, {})
        if kind == "sent" and first.startswith("INVITE "):
            times.setdefault("INVITE", stamp)
        elif kind == "received" and first.startswith("SIP/2.0 200") and cseq == "INVITE":
            times.setdefault("200", stamp)
    for line in open(path, errors="replace"):
        line = line.rstrip("\r\n")
        if line.startswith("-----") and line.count(":") >= 2:
            close()
            h, m, sec = line.split()[-1].split(":")
            stamp, kind, first, call_id, cseq = (int(h) * 3600 + int(m) * 60 + float(sec)) * 1000, None, None, None, None
        elif kind is None and " message " in line:
            kind = "sent" if " sent " in line else "received"
        elif first is None and line.strip():
            first = line.strip()
        elif line.lower().startswith("call-id:"):
            call_id = line.split(":", 1)[1].strip()
        elif line.lower().startswith("cseq:"):
            cseq = line.split()[-1]
    close()
    return [t["200"] - t["INVITE"] for t in calls.values() if "INVITE" in t and "200" in t]

def run_sipp(name, transport, port):
    folder = os.path.join(work, "sipp-" + name)
    os.makedirs(folder)
    trace = os.path.join(folder, "messages.log")
    args = ["sipp", f"127.0.0.1:{port}", "-sf", os.path.join(work, "uac.xml"), "-s", "alice", "-i", "127.0.0.1",
            "-p", str(free_port()), "-mp", str(free_port()), "-cp", str(free_port()), "-t", transport,
            "-m", str(calls), "-l", "1", "-r", "1000", "-timeout", "180s", "-timeout_error", "-nostdin",
            "-trace_msg", "-message_file", trace]
    with open(os.path.join(folder, "sipp.out"), "w") as out:
        code = subprocess.call(args, cwd=folder, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    times = setup_times(trace)
    if code != 0 or len(times) != calls:
        tail = open(os.path.join(folder, "sipp.out"), errors="replace").read()[-2000:]
        sys.exit(f"sipp over {name}: exit {code}, {len(times)} set-ups\n{tail}")
    return times

# A registrar that refuses shows the host's UDP port; its TCP port is the
# listener of the host's that answers a plain SIP request.
registrar = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
registrar.bind(("127.0.0.1", 0))
env = dict(os.environ, XDG_DATA_HOME=os.path.join(work, "host-data"))
host = subprocess.Popen([host_bin, "--sip-bind", "127.0.0.1", "--audio", "null"], env=env, stdin=subprocess.PIPE,
                        stdout=subprocess.PIPE, stderr=open(os.path.join(work, "host.err"), "w"), text=True, bufsize=1)
next_id = 0

def request(cmd, args=None):
    global next_id
    next_id += 1
    host.stdin.write(json.dumps({"id": next_id, "cmd": cmd, "args": args or {}}) + "\n")
    host.stdin.flush()
    while True:
        line = host.stdout.readline()
        if not line:
            sys.exit(f"{cmd}: no answer")
        msg = json.loads(line)
        if msg.get("id") == next_id:
            if "err" in msg:
                sys.exit(f"{cmd}: {msg['err']}")
            return msg.get("ok")

request("sip_register", {"account": {"id": "a1", "displayName": "Alice", "sipUser": "alice", "sipDomain": "127.0.0.1",
                                     "sipPassword": "pw", "port": registrar.getsockname()[1]}})
registrar.settimeout(10)
data, peer = registrar.recvfrom(65535)
text = data.decode(errors="replace")
udp_port = int(text.split("SIP/2.0/UDP 127.0.0.1:", 1)[1].split(";", 1)[0].split("\r", 1)[0])
reply = ["SIP/2.0 403 Forbidden"] + [l for l in text.split("\r\n")
                                     if l.split(":", 1)[0] in ("Via", "From", "To", "Call-ID", "CSeq")]
registrar.sendto("\r\n".join(reply + ["Content-Length: 0", "", ""]).encode(), peer)
request("set_auto_answer", {"delaySeconds": 0})
threading.Thread(target=lambda: [None for _ in host.stdout], daemon=True).start()

listeners = subprocess.run(["ss", "-ltnpH"], capture_output=True, text=True).stdout.splitlines()
tcp_port = None
for line in listeners:
    if f"pid={host.pid}," not in line:
        continue
    port = int(line.split()[3].rsplit(":", 1)[1])
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1) as s:
            s.settimeout(1)
            s.sendall(b"OPTIONS sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/TCP 127.0.0.1:9;branch=z9hG4bKprobe\r\n"
                      b"From: <sip:p@127.0.0.1>;tag=1\r\nTo: <sip:alice@127.0.0.1>\r\nCall-ID: probe\r\n"
                      b"CSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n")
            if s.recv(16).startswith(b"SIP/2.0"):
                tcp_port = port
                break
    except OSError:
        pass
if tcp_port is None:
    sys.exit("the host's SIP TCP listener was not found")

time.sleep(0.5)
udp = run_sipp("udp", "u1", udp_port)
tcp = run_sipp("tcp", "t1", tcp_port)
host.stdin.close()
host.wait(timeout=30)

def summary(v):
    ordered = sorted(v)
    return statistics.mean(v), statistics.median(v), ordered[min(len(v) - 1, int(0.95 * len(v)))]

u, t = summary(udp), summary(tcp)
print(f"{calls} back-to-back incoming calls from sipp, INVITE to 200 in ms (mean / median / 95th percentile)")
print(f"  UDP  {u[0]:.3f} / {u[1]:.3f} / {u[2]:.3f}")
print(f"  TCP  {t[0]:.3f} / {t[1]:.3f} / {t[2]:.3f}")
print(f"  TCP median / UDP median {t[1] / u[1]:.2f}: {'within' if t[1] <= 2 * u[1] else 'NOT within'} twice the UDP figure")
PY
