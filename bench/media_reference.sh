#!/usr/bin/env bash
# The reference for media_bench's real-time G.711 figure: two baresip
# instances carrying the same call (PCMU both ways, 20 ms packets) on
# loopback, and the CPU time both spend per second of call (utime + stime
# from procfs, as perf stat's task-clock counts it).
# baresip refuses a loopback-only machine, so the two run in a private
# network namespace of their own (root needed), where nothing else listens.
# Usage: bench/media_reference.sh [seconds]
set -euo pipefail
seconds=${1:-8}
work=$(mktemp -d)
ns="orlbench$$"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  ip netns del "$ns" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

ip netns add "$ns"
ip -n "$ns" link set lo up
ip -n "$ns" link add veth0 type veth peer name veth1
ip -n "$ns" addr add 127.0.0.2/8 dev veth0
ip -n "$ns" link set veth0 up
ip -n "$ns" link set veth1 up

python3 - "$work/tone.wav" <<'PY'
import math, struct, sys, wave
w = wave.open(sys.argv[1], "wb"); w.setnchannels(1); w.setsampwidth(2); w.setframerate(8000)
w.writeframes(b"".join(struct.pack("<h", int(8000 * math.sin(2 * math.pi * 1000 * i / 8000))) for i in range(8000 * 60)))
PY

for side in a b; do
  port=$([ "$side" = a ] && echo 5060 || echo 5062)
  mkdir -p "$work/$side"
  cat >"$work/$side/config" <<CFG
poll_method epoll
sip_listen 127.0.0.2:$port
audio_player aubridge,x$side
audio_source aufile,$work/tone.wav
audio_alert aubridge,x$side
rtp_ports 30000-30100
module_path /usr/lib/baresip/modules
module menu.so
module g711.so
module aubridge.so
module aufile.so
module account.so
CFG
  echo "<sip:$side@127.0.0.2:$port>;regint=0;answermode=auto;audio_codecs=PCMU" >"$work/$side/accounts"
  touch "$work/$side/contacts"
done

run_for=$((seconds + 8))
ip netns exec "$ns" baresip -f "$work/b" -t "$run_for" >"$work/b.log" 2>&1 </dev/null &
pids+=($!)
sleep 1
ip netns exec "$ns" baresip -f "$work/a" -t "$run_for" -e "/dial sip:b@127.0.0.2:5062" >"$work/a.log" 2>&1 </dev/null &
pids+=($!)
sleep 4  # call set up and media flowing

cpu_ticks() { local sum=0; for p in "${pids[@]}"; do sum=$((sum + $(awk '{print $14 + $15}' "/proc/$p/stat"))); done; echo "$sum"; }
start=$(cpu_ticks); t0=$(date +%s%N)
sleep "$seconds"
end=$(cpu_ticks); t1=$(date +%s%N)
hz=$(getconf CLK_TCK)
wall_ms=$(( (t1 - t0) / 1000000 ))
cpu_ms=$(( (end - start) * 1000 / hz ))
rate=$(tr '\r' '\n' <"$work/a.log" | grep -o 'audio=[0-9]*/[0-9]*' | tail -1)
echo "baresip G.711 call (two instances): ${cpu_ms} ms CPU over ${wall_ms} ms, $(( cpu_ms * 1000 / wall_ms )) ms CPU per second of call; caller's $rate bit/s"
