#!/usr/bin/env bash
# Call set-up (INVITE to 200) and tear-down (BYE to 200) times for 200
# sequential calls from a sipp UAC, against the headless host auto-answering
# at once and against baresip auto-answering the same sipp run, with the
# host's resident memory before and after the calls (VmRSS, /proc/PID/status).
# The host then takes more calls, up to 1,000 in all, and the growth of its
# resident memory from the end of the first run to the end of the last is
# shown beside its bound (1 MB): what stays behind per call once the first
# calls have warmed the allocator and the caches. Each side's CPU time and
# context switches per call are shown too, counted by `perf stat` over the
# sipp run: every thread, those a call starts and ends as well; with
# ORL_CALL_BENCH_MEDIA_SECONDS=<s>, each side then takes one call with G.711
# audio both ways from sipp and its CPU time per second of that call is shown.
# ORL_CALL_BENCH_JSON=1 prints the figures as one JSON line instead, and
# ORL_CALL_BENCH_ORDER=baresip-first runs baresip's side first.
# baresip refuses a loopback-only machine, so everything runs in a private
# network namespace of its own (root needed), where nothing else listens.
# Usage: bench/call_setup.sh [build-dir] [calls] [total-calls-for-memory]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
calls=${2:-200}
total=${3:-1000}
host_bin="$build/bin/orlentic-headless"
[ -x "$host_bin" ] || { echo "no $host_bin: build first (make build)" >&2; exit 1; }

# Everything below runs inside the namespace: set it up and come back in.
if [ -z "${ORL_CALL_BENCH_NS:-}" ]; then
  ns="orlcalls$$"
  cleanup() {
    for p in $(ip netns pids "$ns" 2>/dev/null); do kill "$p" 2>/dev/null || true; done
    ip netns del "$ns" 2>/dev/null || true
  }
  trap cleanup EXIT
  ip netns add "$ns"
  ip -n "$ns" link set lo up
  ip -n "$ns" link add veth0 type veth peer name veth1
  ip -n "$ns" addr add 127.0.0.2/8 dev veth0
  ip -n "$ns" link set veth0 up
  ip -n "$ns" link set veth1 up
  ip -n "$ns" route add default dev veth0
  ORL_CALL_BENCH_NS=1 ip netns exec "$ns" bash "$0" "$build" "$calls" "$total"
  exit
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# INVITE .. 200 is the set-up, BYE .. 200 the tear-down (also sipp's own
# "setup" and "teardown" response times on its statistics screen).
cat >"$work/uac.xml" <<'XML'
<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="setup and teardown">
<send retrans="500" start_rtd="setup"><![CDATA[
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
<recv response="183" optional="true"/>
<recv response="200" rtd="setup" rrs="true"/>
<send><![CDATA[
ACK [next_url] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
[last_From:]
[last_To:]
[routes]
Call-ID: [call_id]
CSeq: 1 ACK
Contact: <sip:bench@[local_ip]:[local_port];transport=[transport]>
Max-Forwards: 70
Content-Length: 0

]]></send>
<pause milliseconds="20"/>
<send retrans="500" start_rtd="teardown"><![CDATA[
BYE [next_url] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
[last_From:]
[last_To:]
[routes]
Call-ID: [call_id]
CSeq: 2 BYE
Contact: <sip:bench@[local_ip]:[local_port];transport=[transport]>
Max-Forwards: 70
Content-Length: 0

]]></send>
<recv response="200" crlf="true" rtd="teardown"/>
<ResponseTimeRepartition value="1, 2, 5, 10, 20, 50, 100"/>
</scenario>
XML

# One call that carries G.711 audio both ways: bench/sipp/media_call.xml.
cp "$here/sipp/media_call.xml" "$work/media.xml"


python3 - "$work" "$host_bin" "$calls" "$total" "$here" <<'PY'
import glob, json, os, select, socket, statistics, subprocess, sys, threading, time

work, host_bin, calls, total = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
sys.path.insert(0, sys.argv[5])
from proc_figures import PerfCounter

def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]

def rss_kb(pid):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return 0

def message_times(path):
    """Per call, when sipp sent its INVITE and BYE and got their 200s, from its
    message trace (-trace_msg stamps each message to the microsecond)."""
    calls, stamp, kind, first, call_id, cseq = {}, None, None, None, None, None
    def close():
        if stamp is None or call_id is None or first is None:
            return
        times = calls.setdefault(call_id, {})
        if kind == "sent" and first.startswith(("INVITE ", "BYE ")):
            times.setdefault(first.split()[0], stamp)  # the first send, not a retransmission
        elif kind == "received" and first.startswith("SIP/2.0 200") and cseq:
            times.setdefault("200 " + cseq, stamp)
    for line in open(path, errors="replace"):
        line = line.rstrip("\r\n")
        if line.startswith("-----") and line.count(":") >= 2:
            close()
            day, clock = line.split()[-2:]
            h, m, sec = clock.split(":")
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
    setup = [t["200 INVITE"] - t["INVITE"] for t in calls.values() if "INVITE" in t and "200 INVITE" in t]
    teardown = [t["200 BYE"] - t["BYE"] for t in calls.values() if "BYE" in t and "200 BYE" in t]
    return setup, teardown

def run_sipp(name, user, target, calls=calls, source_port=None):
    """Set-up and tear-down times of each call of the sipp run against `target`,
    from `source_port` when given."""
    folder = os.path.join(work, "sipp-" + name)
    os.makedirs(folder)
    trace = os.path.join(folder, "messages.log")
    args = ["sipp", target, "-sf", os.path.join(work, "uac.xml"), "-s", user, "-i", "127.0.0.1",
            "-p", str(source_port or free_port()), "-mp", str(free_port()), "-cp", str(free_port()),
            "-m", str(calls), "-l", "1", "-r", "1000", "-timeout", "180s", "-timeout_error", "-nostdin",
            "-trace_msg", "-message_file", trace, "-trace_err", "-error_file", os.path.join(folder, "errors.log")]
    with open(os.path.join(folder, "sipp.out"), "w") as out:
        code = subprocess.call(args, cwd=folder, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    setup, teardown = message_times(trace)
    if code != 0 or len(setup) != calls or len(teardown) != calls:
        tail = open(os.path.join(folder, "sipp.out"), errors="replace").read()[-2000:]
        sys.exit(f"sipp against {name}: exit {code}, {len(setup)} set-ups, {len(teardown)} tear-downs\n{tail}")
    return setup, teardown

def summary(v):
    ordered = sorted(v)
    return statistics.mean(v), statistics.median(v), ordered[min(len(v) - 1, int(0.95 * len(v)))]

media_seconds = float(os.environ.get("ORL_CALL_BENCH_MEDIA_SECONDS", "0"))

def media_call_cpu(name, user, target, pid, source_port=None):
    """The answering process's CPU time per second of one call with audio
    both ways, sampled once the call is up and before it ends."""
    folder = os.path.join(work, "media-" + name)
    os.makedirs(folder)
    subprocess.check_call([sys.executable, os.path.join(sys.argv[5], "sipp", "tone.py"), os.path.join(folder, "tone.wav")])
    args = ["sipp", target, "-sf", os.path.join(work, "media.xml"), "-s", user, "-i", "127.0.0.1",
            "-p", str(source_port or free_port()), "-mp", str(free_port()), "-cp", str(free_port()), "-m", "1",
            "-d", str(int((media_seconds + 3) * 1000)), "-timeout", "60s", "-timeout_error",
            "-nostdin", "-trace_err", "-error_file", os.path.join(folder, "errors.log")]
    with open(os.path.join(folder, "sipp.out"), "w") as out:
        sipp = subprocess.Popen(args, cwd=folder, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        time.sleep(1.5)
        counter = PerfCounter([pid], folder)
        t0 = time.time()
        time.sleep(media_seconds)
        cpu, _ = counter.stop()[pid]
        t1 = time.time()
        if sipp.wait(timeout=60) != 0:
            tail = open(os.path.join(folder, "sipp.out"), errors="replace").read()[-1500:]
            sys.exit(f"sipp's call with audio against {name} failed:\n{tail}")
    return cpu / 1e6 / (t1 - t0)

def measured_run(name, user, target, pid, source_port=None):
    """The sipp run's times, with the answering process's CPU time and
    context switches per call over it."""
    counter = PerfCounter([pid], work)
    setup, teardown = run_sipp(name, user, target, source_port=source_port)
    cpu, switched = counter.stop()[pid]
    figures = {"setup": setup, "teardown": teardown,
               "cpu_ms_per_call": cpu / 1e6 / calls, "switches_per_call": switched / calls}
    if media_seconds > 0:
        figures["media_cpu_ms_per_s"] = media_call_cpu(name, user, target, pid, source_port)
    return figures

# ---- the headless host, auto-answering at once ---------------------------
def run_host():
    # A registrar that refuses shows the port the host's SIP listens on.
    registrar = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    registrar.bind(("127.0.0.1", 0))
    env = dict(os.environ, XDG_DATA_HOME=os.path.join(work, "host-data"))
    host_err = open(os.path.join(work, "host.err"), "w")
    host = subprocess.Popen([host_bin, "--sip-bind", "127.0.0.1", "--audio", "null:tone=440"], env=env,
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=host_err, text=True, bufsize=1)
    next_id = 0

    def request(cmd, args=None):
        nonlocal next_id
        next_id += 1
        host.stdin.write(json.dumps({"id": next_id, "cmd": cmd, "args": args or {}}) + "\n")
        host.stdin.flush()
        deadline = time.time() + 30
        while time.time() < deadline:
            line = host.stdout.readline()
            if not line:
                break
            msg = json.loads(line)
            if msg.get("id") == next_id:
                if "err" in msg:
                    sys.exit(f"{cmd}: {msg['err']}")
                return msg.get("ok")
        sys.exit(f"{cmd}: no answer")

    request("sip_initialize")
    request("sip_register", {"account": {"id": "a1", "displayName": "Alice", "sipUser": "alice",
                                         "sipDomain": "127.0.0.1", "sipPassword": "pw",
                                         "port": registrar.getsockname()[1]}})
    registrar.settimeout(10)
    data, peer = registrar.recvfrom(65535)
    text = data.decode(errors="replace")
    host_port = int(text.split("SIP/2.0/UDP 127.0.0.1:", 1)[1].split(";", 1)[0].split("\r", 1)[0])
    reply = ["SIP/2.0 403 Forbidden"] + [l for l in text.split("\r\n")
                                         if l.split(":", 1)[0] in ("Via", "From", "To", "Call-ID", "CSeq")]
    registrar.sendto("\r\n".join(reply + ["Content-Length: 0", "", ""]).encode(), peer)
    # The host auto-answers only its PBX's calls: sipp calls from the
    # registrar's own address, which it takes over.
    pbx_port = registrar.getsockname()[1]
    registrar.close()
    request("set_auto_answer", {"delaySeconds": 0})
    time.sleep(0.5)

    # The host's events would fill the pipe while sipp runs: a reader drains them.
    threading.Thread(target=lambda: [None for _ in host.stdout], daemon=True).start()

    result = {"rss_before": rss_kb(host.pid)}
    result.update(measured_run("host", "alice", f"127.0.0.1:{host_port}", host.pid, pbx_port))
    # Past the sound device's one second of rest, so that both samples find it closed.
    time.sleep(1.5)
    result["rss_after"] = result["rss_last"] = rss_kb(host.pid)
    if total > calls:
        # The stack keeps each finished transaction for 64*T1 = 32 s (RFC 3261
        # timers J and I), baresip's as well: the memory samples wait for them to
        # go, so that they show what stays, not what lingers.
        time.sleep(34)
        result["rss_settled"] = rss_kb(host.pid)
        run_sipp("host-more", "alice", f"127.0.0.1:{host_port}", total - calls, pbx_port)
        time.sleep(34)
        result["rss_last"] = rss_kb(host.pid)
    host.stdin.close()
    host.wait(timeout=30)
    return result

# ---- baresip, auto-answering the same run --------------------------------
def run_baresip():
    bare_port = free_port()
    bare_dir = os.path.join(work, "baresip")
    os.makedirs(bare_dir)
    open(os.path.join(bare_dir, "config"), "w").write(
        f"sip_listen 127.0.0.1:{bare_port}\n"
        "audio_player aubridge,peer\naudio_source ausine,1000\naudio_alert aubridge,peer\n"
        "ausrc_srate 48000\nauplay_srate 48000\nausrc_channels 2\nauplay_channels 1\n"
        "rtp_ports 20000-40000\nmodule_path /usr/lib/baresip/modules\n"
        "module g711.so\nmodule ausine.so\nmodule aubridge.so\nmodule_app account.so\nmodule_app menu.so\n")
    open(os.path.join(bare_dir, "accounts"), "w").write(f"<sip:bob@127.0.0.1:{bare_port}>;answermode=auto;regint=0\n")
    bare_log = open(os.path.join(bare_dir, "baresip.log"), "w")
    bare = subprocess.Popen(["baresip", "-f", bare_dir], stdin=subprocess.DEVNULL, stdout=bare_log,
                            stderr=subprocess.STDOUT)
    for _ in range(250):
        if "baresip is ready" in open(os.path.join(bare_dir, "baresip.log"), errors="replace").read():
            break
        time.sleep(0.02)
    result = {"rss_before": rss_kb(bare.pid)}
    result.update(measured_run("baresip", "bob", f"127.0.0.1:{bare_port}", bare.pid))
    result["rss_after"] = rss_kb(bare.pid)
    bare.terminate()
    bare.wait(timeout=10)
    return result

# Which runs first alternates between rounds of bench/run.py.
if os.environ.get("ORL_CALL_BENCH_ORDER") == "baresip-first":
    theirs_run = run_baresip()
    ours_run = run_host()
else:
    ours_run = run_host()
    theirs_run = run_baresip()
ours, theirs = (ours_run["setup"], ours_run["teardown"]), (theirs_run["setup"], theirs_run["teardown"])

if os.environ.get("ORL_CALL_BENCH_JSON"):
    figures = {}
    for name, run in (("host", ours_run), ("baresip", theirs_run)):
        figures[name] = {"setup_ms_median": statistics.median(run["setup"]),
                         "teardown_ms_median": statistics.median(run["teardown"]),
                         "cpu_ms_per_call": run["cpu_ms_per_call"], "switches_per_call": run["switches_per_call"],
                         "media_cpu_ms_per_s": run.get("media_cpu_ms_per_s")}
    print(json.dumps(figures))
    sys.exit(0)

o_setup, o_down = summary(ours[0]), summary(ours[1])
t_setup, t_down = summary(theirs[0]), summary(theirs[1])
print(f"{calls} sequential calls from sipp (UDP, one at a time); times in ms, mean / median / 95th percentile")
print(f"  headless host  set-up {o_setup[0]:.3f} / {o_setup[1]:.3f} / {o_setup[2]:.3f}   "
      f"tear-down {o_down[0]:.3f} / {o_down[1]:.3f} / {o_down[2]:.3f}   "
      f"CPU {ours_run['cpu_ms_per_call']:.2f} ms and {ours_run['switches_per_call']:.1f} context switches per call")
print(f"  baresip        set-up {t_setup[0]:.3f} / {t_setup[1]:.3f} / {t_setup[2]:.3f}   "
      f"tear-down {t_down[0]:.3f} / {t_down[1]:.3f} / {t_down[2]:.3f}   "
      f"CPU {theirs_run['cpu_ms_per_call']:.2f} ms and {theirs_run['switches_per_call']:.1f} context switches per call")
print(f"  ratio (host / baresip, means)  set-up {o_setup[0] / t_setup[0]:.2f}   tear-down {o_down[0] / t_down[0]:.2f}")
print(f"  host RSS {ours_run['rss_before']} kB before, {ours_run['rss_after']} kB after "
      f"({ours_run['rss_after'] - ours_run['rss_before']:+d} kB); "
      f"baresip {theirs_run['rss_before']} kB before, {theirs_run['rss_after']} kB after")
if media_seconds > 0:
    print(f"  one call with G.711 audio both ways, the answering end's CPU: host "
          f"{ours_run['media_cpu_ms_per_s']:.1f} ms/s, baresip {theirs_run['media_cpu_ms_per_s']:.1f} ms/s")
if total > calls:
    growth = ours_run["rss_last"] - ours_run["rss_settled"]
    print(f"  host RSS growth from call {calls} to call {total} (each 34 s after its run): {growth:+d} kB "
          f"(bound +1024 kB: {'met' if growth <= 1024 else 'NOT met'})")
PY
