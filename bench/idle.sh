#!/usr/bin/env bash
# What the program costs while it waits: the headless host after
# sip_initialize with no call, beside baresip idle with the same sound
# setup, both measured over the same seconds. CPU is the threads' time on
# the CPU (schedstat); wake-ups are the context switches of all the process's threads;
# "devices open" lists the sound devices (/dev/snd) the process holds; PSS
# is the proportional set size (smaps_rollup) at the end of those seconds.
# ORL_IDLE_BENCH_JSON=1 prints the figures as one JSON line instead.
# baresip refuses a loopback-only machine, so both run in a private network
# namespace of their own (root needed).
# Usage: bench/idle.sh [build-dir] [seconds]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
seconds=${2:-10}
host_bin="$build/bin/orlentic-headless"
[ -x "$host_bin" ] || { echo "no $host_bin: build first (make build)" >&2; exit 1; }

if [ -z "${ORL_IDLE_BENCH_NS:-}" ]; then
  ns="orlidle$$"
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
  ORL_IDLE_BENCH_NS=1 ip netns exec "$ns" bash "$0" "$build" "$seconds"
  exit
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work" "$host_bin" "$seconds" "$here" <<'PY'
import glob, json, os, subprocess, sys, time

work, host_bin, seconds = sys.argv[1], sys.argv[2], float(sys.argv[3])
sys.path.insert(0, sys.argv[4])
from proc_figures import cpu_ns, pss_mib, switches

def sound_devices(pid):
    held = set()
    for fd in glob.glob(f"/proc/{pid}/fd/*"):
        try:
            target = os.readlink(fd)
        except OSError:
            continue
        if target.startswith("/dev/snd/"):
            held.add(target)
    return sorted(held)


def measure(pids):
    c0 = {p: cpu_ns(p) for p in pids}
    s0 = {p: switches(p) for p in pids}
    t0 = time.time()
    time.sleep(seconds)
    wall = time.time() - t0
    return {p: ((cpu_ns(p) - c0[p]) / 1e6 / wall, (switches(p) - s0[p]) / wall, sound_devices(p)) for p in pids}

# The headless host with the machine's sound devices, stack started, no call.
env = dict(os.environ, XDG_DATA_HOME=os.path.join(work, "host-data"))
host = subprocess.Popen([host_bin, "--sip-bind", "127.0.0.1"], env=env, stdin=subprocess.PIPE,
                        stdout=subprocess.PIPE, stderr=open(os.path.join(work, "host.err"), "w"), text=True, bufsize=1)
host.stdin.write(json.dumps({"id": 1, "cmd": "sip_initialize", "args": {}}) + "\n")
host.stdin.flush()
while True:
    line = host.stdout.readline()
    if not line:
        sys.exit("the host ended before answering sip_initialize")
    if json.loads(line).get("id") == 1:
        break

# baresip with its default sound modules, no call.
bare_dir = os.path.join(work, "baresip")
os.makedirs(bare_dir)
open(os.path.join(bare_dir, "config"), "w").write(
    "sip_listen 127.0.0.2:5070\npoll_method epoll\nmodule_path /usr/lib/baresip/modules\n"
    "module g711.so\nmodule alsa.so\nmodule menu.so\nmodule account.so\n"
    "audio_player alsa,default\naudio_source alsa,default\naudio_alert alsa,default\n")
open(os.path.join(bare_dir, "accounts"), "w").write("<sip:idle@127.0.0.2:5070>;regint=0\n")
bare = subprocess.Popen(["baresip", "-f", bare_dir], stdin=subprocess.DEVNULL,
                        stdout=open(os.path.join(bare_dir, "log"), "w"), stderr=subprocess.STDOUT)
time.sleep(2)  # both settled: the host's first second after start-up, baresip's start

figures = measure([host.pid, bare.pid])
pss = {pid: pss_mib(pid) for pid in (host.pid, bare.pid)}
if os.environ.get("ORL_IDLE_BENCH_JSON"):
    print(json.dumps({name: {"cpu_ms_per_s": figures[pid][0], "wakeups_per_s": figures[pid][1], "pss_mib": pss[pid]}
                      for name, pid in (("host", host.pid), ("baresip", bare.pid))}))
for name, pid in (("headless host", host.pid), ("baresip      ", bare.pid)):
    cpu, wake, held = figures[pid]
    if os.environ.get("ORL_IDLE_BENCH_JSON"):
        break
    print(f"idle after start, no call, {seconds:.0f} s: {name} {cpu:6.2f} ms CPU/s  {wake:6.1f} wake-ups/s  "
          f"PSS {pss[pid]:.1f} MiB  sound devices open: {', '.join(held) if held else 'none'}")
host.stdin.close()
host.wait(timeout=30)
bare.terminate()
bare.wait(timeout=10)
PY
