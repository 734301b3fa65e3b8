#!/usr/bin/env python3
"""Incoming calls to the headless host with 0, 10,000 and 100,000 contacts:
INVITE to 200 of sequential calls from a sipp UAC, the host auto-answering
at once. The caller has no display name, so each call is named from the
contacts before it is offered, and its number belongs to nobody: the worst
case, where every row is read and compared. The contacts come in through the
host's own CSV import.

Everything runs on loopback, on ports the system picks; needs sipp.
Usage: bench/incoming_contacts.py [--build DIR] [--calls N] [--contacts 0,10000,100000] [--json]
"""
import argparse, json, os, shutil, socket, statistics, subprocess, sys, tempfile, threading, time

here = os.path.dirname(os.path.abspath(__file__))
CALLER = "5521987650999"

SCENARIO = """<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="incoming call without a display name">
<send retrans="500"><![CDATA[
INVITE sip:[service]@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:""" + CALLER + """@[local_ip]:[local_port]>;tag=[pid]c[call_number]
To: <sip:[service]@[remote_ip]:[remote_port]>
Call-ID: [call_id]
CSeq: 1 INVITE
Contact: <sip:""" + CALLER + """@[local_ip]:[local_port];transport=[transport]>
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
<recv response="183" optional="true"/>
<recv response="200" rrs="true"/>
<send><![CDATA[
ACK [next_url] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
[last_From:]
[last_To:]
[routes]
Call-ID: [call_id]
CSeq: 1 ACK
Contact: <sip:""" + CALLER + """@[local_ip]:[local_port];transport=[transport]>
Max-Forwards: 70
Content-Length: 0

]]></send>
<pause milliseconds="20"/>
<send retrans="500"><![CDATA[
BYE [next_url] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
[last_From:]
[last_To:]
[routes]
Call-ID: [call_id]
CSeq: 2 BYE
Contact: <sip:""" + CALLER + """@[local_ip]:[local_port];transport=[transport]>
Max-Forwards: 70
Content-Length: 0

]]></send>
<recv response="200" crlf="true"/>
</scenario>
"""


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def contacts_csv(count):
    """Contacts whose phones and extensions no suffix of the caller's number matches."""
    rows = ["name,extension,phone,email,department"]
    for i in range(count):
        rows.append(f"Contact {i},{1000 + i % 9000},+55 11 9{i:08d},c{i}@example.com,Dept {i % 40}")
    return "\n".join(rows) + "\n"


def setup_times(trace):
    """INVITE to its 200 of each call, from sipp's message trace (stamped to the microsecond)."""
    calls, stamp, kind, first, call_id, cseq = {}, None, None, None, None, None

    def close():
        if stamp is None or call_id is None or first is None:
            return
        times = calls.setdefault(call_id, {})
        if kind == "sent" and first.startswith("INVITE "):
            times.setdefault("INVITE", stamp)
        elif kind == "received" and first.startswith("SIP/2.0 200") and cseq == "INVITE":
            times.setdefault("200", stamp)

    for line in open(trace, errors="replace"):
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


class Host:
    def __init__(self, binary, work):
        self.err = open(os.path.join(work, "host.err"), "w")
        env = dict(os.environ, XDG_DATA_HOME=os.path.join(work, "data"))
        self.process = subprocess.Popen([binary, "--sip-bind", "127.0.0.1", "--audio", "null:tone=440"], env=env,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.err, text=True,
                                        bufsize=1)
        self.next_id = 0

    def request(self, cmd, args=None, timeout=30):
        self.next_id += 1
        self.process.stdin.write(json.dumps({"id": self.next_id, "cmd": cmd, "args": args or {}}) + "\n")
        self.process.stdin.flush()
        deadline = time.time() + timeout
        while time.time() < deadline:
            line = self.process.stdout.readline()
            if not line:
                break
            msg = json.loads(line)
            if msg.get("id") == self.next_id:
                if "err" in msg:
                    sys.exit(f"{cmd}: {msg['err']}")
                return msg.get("ok")
        sys.exit(f"{cmd}: no answer")

    def sip_port(self):
        """Registers an account against a registrar that refuses, which shows the port the host listens on."""
        registrar = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        registrar.bind(("127.0.0.1", 0))
        self.request("sip_initialize")
        self.request("sip_register", {"account": {"id": "a1", "displayName": "Alice", "sipUser": "alice",
                                                  "sipDomain": "127.0.0.1", "sipPassword": "pw",
                                                  "port": registrar.getsockname()[1]}})
        registrar.settimeout(10)
        data, peer = registrar.recvfrom(65535)
        text = data.decode(errors="replace")
        port = int(text.split("SIP/2.0/UDP 127.0.0.1:", 1)[1].split(";", 1)[0].split("\r", 1)[0])
        reply = ["SIP/2.0 403 Forbidden"] + [l for l in text.split("\r\n")
                                             if l.split(":", 1)[0] in ("Via", "From", "To", "Call-ID", "CSeq")]
        registrar.sendto("\r\n".join(reply + ["Content-Length: 0", "", ""]).encode(), peer)
        registrar.close()
        return port

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=30)
        self.err.close()


def measure(binary, contacts, calls, work):
    os.makedirs(work)
    host = Host(binary, work)
    try:
        if contacts:
            stored = host.request("import_contacts_csv", {"csvData": contacts_csv(contacts)}, timeout=600)
            if stored != contacts:
                sys.exit(f"the import stored {stored} of {contacts} contacts")
        port = host.sip_port()
        host.request("set_auto_answer", {"delaySeconds": 0})
        time.sleep(0.5)
        # The host's events would fill the pipe while sipp runs: a reader drains them.
        threading.Thread(target=lambda: [None for _ in host.process.stdout], daemon=True).start()
        scenario = os.path.join(work, "uac.xml")
        open(scenario, "w").write(SCENARIO)
        trace = os.path.join(work, "messages.log")
        args = ["sipp", f"127.0.0.1:{port}", "-sf", scenario, "-s", "alice", "-i", "127.0.0.1",
                "-p", str(free_port()), "-mp", str(free_port()), "-cp", str(free_port()),
                "-m", str(calls), "-l", "1", "-r", "1000", "-timeout", "300s", "-timeout_error", "-nostdin",
                "-trace_msg", "-message_file", trace]
        with open(os.path.join(work, "sipp.out"), "w") as out:
            code = subprocess.call(args, cwd=work, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        times = setup_times(trace)
        if code != 0 or len(times) != calls:
            tail = open(os.path.join(work, "sipp.out"), errors="replace").read()[-1500:]
            sys.exit(f"sipp with {contacts} contacts: exit {code}, {len(times)} set-ups\n{tail}")
        return times
    finally:
        host.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(here, "..", "build"))
    parser.add_argument("--calls", type=int, default=50)
    parser.add_argument("--contacts", default="0,10000,100000")
    parser.add_argument("--json", action="store_true")
    args = parser.parse_args()
    binary = os.path.join(args.build, "bin", "orlentic-headless")
    if not os.access(binary, os.X_OK):
        sys.exit(f"no {binary}: build first (make build)")
    if not shutil.which("sipp"):
        sys.exit("sipp is not installed")
    work = tempfile.mkdtemp(prefix="orlentic-incoming-")
    figures = {}
    try:
        for count in (int(c) for c in args.contacts.split(",") if c):
            times = measure(binary, count, args.calls, os.path.join(work, str(count)))
            ordered = sorted(times)
            figures[count] = {"median_ms": statistics.median(times), "mean_ms": statistics.mean(times),
                              "p95_ms": ordered[min(len(times) - 1, int(0.95 * len(times)))]}
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if args.json:
        print(json.dumps({str(k): v for k, v in figures.items()}))
        return
    print(f"{args.calls} sequential incoming calls (UDP, no display name, a number nobody has); INVITE to 200 in ms")
    print(f"  {'contacts':>9}  {'median':>8}  {'mean':>8}  {'95th':>8}   load {os.getloadavg()[0]:.1f}")
    for count, f in figures.items():
        print(f"  {count:>9}  {f['median_ms']:8.2f}  {f['mean_ms']:8.2f}  {f['p95_ms']:8.2f}")


if __name__ == "__main__":
    main()
