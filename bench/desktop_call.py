#!/usr/bin/env python3
"""The desktop program's CPU time during a call, all its processes (the
program and the web view's), beside the headless host in the same call.

Each side has one account, alice, registered at a loopback registrar of this
script's that accepts every REGISTER, and auto-answers after a second; sipp
then calls alice from the registrar's own address (auto-answer takes only
the PBX's calls) at the port the REGISTER came from and streams G.711 both
ways. Once the call has been up for two seconds, the CPU time of every
process of the side is counted by `perf stat` over the measured seconds
(every thread, those that start or end meanwhile too), with the window
showing the call screen and its level meter listening.

The call is measured three ways, each beside the headless host in the same
kind of call:
  voice             both ends speak: sipp sends a tone voiced in syllables
                    (bench/sipp/tone.py voice) and the microphone is the null
                    device's voiced tone, so the levels change from frame to
                    frame and the meter steps; WebKit without compositing,
                    as the desktop tests run it;
  voice_composited  the same with WebKit's compositing left to the
                    program, as a user's desktop starts it: on a machine
                    with no GPU render node (as here, under Xvfb) it paints
                    without compositing rather than composite with software
                    GL;
  resting           a steady 1 kHz tone from sipp and a silent microphone:
                    the same level every frame, so the meter rests;
  pulse             the release program's sound path, as on a desktop: no
                    null device, the sound devices a private PulseAudio
                    server's (null sinks; its microphone fed a 440 Hz tone
                    voiced in syllables by paplay), sipp's voice from the far
                    end; the first call of the launch and a later one (after
                    the devices rested), each side alike, with the busiest
                    thread of the program in each call.
Prints one JSON line, per way: {"desktop_ms_per_s", "program_ms_per_s",
"web_ms_per_s", "headless_ms_per_s"}; the pulse way adds the same with
"_later" for the later call, "program_thread_ms_per_s" (and "_later") and
the server's own "server_ms_per_s".

Usage: bench/desktop_call.py BUILD [seconds] [order] [ways]
order is "desktop-first" (the default) or "headless-first"; ways a comma
list of the above (default all four). The window needs a display: without
one the script runs itself again under scripts/with-desktop.
"""
import json
import math
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.dirname(here)
sys.path.insert(0, here)
sys.path.insert(0, os.path.join(here, "sipp"))
from proc_figures import PerfCounter, cpu_ns  # noqa: E402

WAYS = {
    # name: (sipp's audio, the microphone, whether WebKit composites)
    "voice": ("voice", "null:voice=440", False),
    "voice_composited": ("voice", "null:voice=440", True),
    "resting": ("tone", "null", False),
    # "": the machine's devices, here the sound server's
    "pulse": ("voice", "", False),
}
# The microphone's voice on the sound server, and what the server loads.
MIC_TONE_HZ = 440
SERVER_SCRIPT = """load-module module-native-protocol-unix auth-anonymous=1 socket={socket}
load-module module-null-sink sink_name=speaker sink_properties=device.description=Speaker
load-module module-null-sink sink_name=micfeed sink_properties=device.description=MicFeed
load-module module-remap-source master=micfeed.monitor source_name=mic source_properties=device.description=Microphone
set-default-sink speaker
set-default-source mic
"""


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def children_of(pid):
    """The process and every process below it."""
    tree, grew = {pid}, True
    while grew:
        grew = False
        for name in os.listdir("/proc"):
            if not name.isdigit() or int(name) in tree:
                continue
            try:
                stat = open(f"/proc/{name}/stat").read()
            except OSError:
                continue
            parent = int(stat[stat.rfind(")") + 2:].split()[1])
            if parent in tree:
                tree.add(int(name))
                grew = True
    return tree


def process_name(pid):
    try:
        return open(f"/proc/{pid}/comm").read().strip()
    except OSError:
        return ""


class Registrar:
    """Answers every REGISTER 200 and notes the port the first one came from;
    any other request is answered 200 too, so that nothing retransmits."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.port = self.sock.getsockname()[1]
        self.sip_port = None
        self.registered = threading.Event()
        # A thread blocked in recvfrom would hold the port past close(), and
        # sipp takes the port over: the thread wakes to see it is done.
        self.sock.settimeout(0.1)
        self.done = False
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while not self.done:
            try:
                data, peer = self.sock.recvfrom(65535)
            except socket.timeout:
                continue
            except OSError:
                return
            if not data:
                return  # shut down
            text = data.decode(errors="replace")
            lines = text.split("\r\n")
            if not lines[0] or lines[0].startswith("SIP/2.0"):
                continue
            keep = [l for l in lines if l.split(":", 1)[0].lower() in ("via", "from", "to", "call-id", "cseq")]
            reply = ["SIP/2.0 200 OK"] + keep
            if lines[0].startswith("REGISTER"):
                contact = next((l for l in lines if l.lower().startswith(("contact:", "m:"))), None)
                if contact:
                    reply.append(contact.split(";expires=")[0] + ";expires=3600")
                if self.sip_port is None:
                    self.sip_port = peer[1]
                self.registered.set()
            try:
                self.sock.sendto("\r\n".join(reply + ["Content-Length: 0", "", ""]).encode(), peer)
            except OSError:
                return  # shut down meanwhile

    def close(self):
        if not self.done:
            self.done = True
            self.thread.join()
            self.sock.close()


class SoundServer:
    """A private PulseAudio server with a speaker and a microphone on null
    sinks, its socket in `folder`; paplay feeds the microphone a voice over
    and over until close()."""

    def __init__(self, folder):
        os.makedirs(folder)
        self.folder = folder
        self.address = "unix:" + os.path.join(folder, "native")
        with open(os.path.join(folder, "server.pa"), "w") as script:
            script.write(SERVER_SCRIPT.format(socket=os.path.join(folder, "native")))
        env = dict(os.environ, HOME=folder, XDG_RUNTIME_DIR=folder, XDG_CONFIG_HOME=os.path.join(folder, "config"),
                   DBUS_SESSION_BUS_ADDRESS="unix:path=" + os.path.join(folder, "no-bus"))
        self.proc = subprocess.Popen(["pulseaudio", "-n", "--daemonize=no", "--system=no", "--exit-idle-time=-1",
                                      "--use-pid-file=no", "--disallow-exit", "-F", os.path.join(folder, "server.pa"),
                                      "--log-target=stderr"], env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=open(os.path.join(folder, "server.log"), "w"))
        deadline = time.time() + 15
        while subprocess.call(["pactl", "--server=" + self.address, "info"], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL) != 0:
            if time.time() > deadline or self.proc.poll() is not None:
                self.proc.kill()
                raise RuntimeError("the sound server did not come up")
            time.sleep(0.1)
        self.voice = os.path.join(folder, "voice.wav")
        write_voice(self.voice, MIC_TONE_HZ)
        self.feeding = True
        self.feeder = None
        threading.Thread(target=self.feed, daemon=True).start()

    def feed(self):
        while self.feeding:
            self.feeder = subprocess.Popen(["paplay", "--server=" + self.address, "--device=micfeed", self.voice],
                                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                           stderr=subprocess.DEVNULL)
            self.feeder.wait()

    def close(self):
        self.feeding = False
        if self.feeder:
            self.feeder.terminate()
        self.proc.terminate()
        self.proc.wait(timeout=30)


def write_voice(path, hz, seconds=20):
    """16-bit PCM at 8 kHz: a tone voiced in syllables as sipp's is."""
    from tone import RATE, syllable_envelope  # noqa: E402
    data = b"".join(struct.pack("<h", int(8000 * syllable_envelope(i) * math.sin(2 * math.pi * hz * i / RATE)))
                    for i in range(seconds * RATE))
    fmt = struct.pack("<HHIIHH", 1, 1, RATE, 2 * RATE, 2, 16)
    with open(path, "wb") as out:
        out.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE")
        out.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data)


def thread_ticks(pid):
    """CPU clock ticks each living thread of `pid` has used, by thread id."""
    ticks = {}
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return ticks
    for tid in tasks:
        try:
            stat = open(f"/proc/{pid}/task/{tid}/stat").read()
        except OSError:
            continue
        fields = stat[stat.rfind(")") + 2:].split()
        ticks[tid] = int(fields[11]) + int(fields[12])
    return ticks


class Host:
    """The headless host, one JSON request per line."""

    def __init__(self, binary, data_home, audio="null", env_extra=None):
        env = dict(os.environ, XDG_DATA_HOME=data_home, **(env_extra or {}))
        self.proc = subprocess.Popen([binary, "--sip-bind", "127.0.0.1", "--audio", audio], env=env,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                     text=True, bufsize=1)
        self.next_id = 0

    def request(self, cmd, args=None):
        self.next_id += 1
        self.proc.stdin.write(json.dumps({"id": self.next_id, "cmd": cmd, "args": args or {}}) + "\n")
        self.proc.stdin.flush()
        for line in self.proc.stdout:
            message = json.loads(line)
            if message.get("id") == self.next_id:
                if "err" in message:
                    raise RuntimeError(f"{cmd}: {message['err']}")
                return message.get("ok")
        raise RuntimeError(f"{cmd}: the host ended")

    def drain(self):
        # Events would fill the pipe during the call.
        threading.Thread(target=lambda: [None for _ in self.proc.stdout], daemon=True).start()

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=30)


def account(registrar_port):
    return {"id": "a1", "displayName": "Alice", "sipUser": "alice", "sipDomain": "127.0.0.1",
            "transport": "UDP", "port": registrar_port, "registerOnStart": True, "srtpMode": "disabled"}


def call(work, name, registrar, seconds, pid, sound, busiest=None):
    """sipp calls alice with audio from the registrar's address, where only
    the account's PBX may call from over UDP for alice to auto-answer (the
    registrar lets go of it first); returns the CPU time per second of each
    process of the tree at `pid` once the call is up, by pid. `busiest`, a
    dict, gets the CPU time per second of `pid`'s busiest thread."""
    registrar.close()
    sip_port = registrar.sip_port
    folder = os.path.join(work, "sipp-" + name)
    os.makedirs(folder)
    shutil.copy(os.path.join(here, "sipp", "media_call.xml"), folder)
    subprocess.check_call([sys.executable, os.path.join(here, "sipp", "tone.py"), os.path.join(folder, "tone.wav")] +
                          (["voice"] if sound == "voice" else []))
    out = open(os.path.join(folder, "sipp.out"), "w")
    sipp = subprocess.Popen(["sipp", f"127.0.0.1:{sip_port}", "-sf", "media_call.xml", "-s", "alice",
                             "-i", "127.0.0.1", "-p", str(registrar.port), "-mp", str(free_port()),
                             "-cp", str(free_port()), "-m", "1", "-d", str(int((seconds + 6) * 1000)),
                             "-timeout", "90s", "-timeout_error", "-nostdin", "-trace_msg",
                             "-message_file", "messages.log"],
                            cwd=folder, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    messages = os.path.join(folder, "messages.log")
    deadline = time.time() + 60
    while time.time() < deadline:
        if os.path.exists(messages) and "SIP/2.0 200 OK" in open(messages, errors="replace").read():
            break
        if sipp.poll() is not None:
            break
        time.sleep(0.05)
    else:
        sipp.kill()
        raise RuntimeError(f"{name}: the call was not answered")
    time.sleep(2)
    counter = PerfCounter(sorted(children_of(pid)), folder)
    threads_before = thread_ticks(pid)
    t0 = time.time()
    time.sleep(seconds)
    counted = counter.stop()
    t1 = time.time()
    if busiest is not None:
        after = thread_ticks(pid)
        used = max((after[t] - threads_before.get(t, 0) for t in after), default=0)
        busiest["ms_per_s"] = used * 1000 / os.sysconf("SC_CLK_TCK") / (t1 - t0)
    if sipp.wait(timeout=90) != 0:
        tail = open(os.path.join(folder, "sipp.out"), errors="replace").read()[-1500:]
        raise RuntimeError(f"{name}: sipp's call failed:\n{tail}")
    return {p: cpu / 1e6 / (t1 - t0) for p, (cpu, _) in counted.items()}


def desktop_side(build, work, seconds, way, server=None):
    sound, microphone, composited = WAYS[way]
    home = os.path.join(work, "desktop-" + way)
    data = os.path.join(home, "data")
    registrar = Registrar()
    # The store the window starts with: the account, auto-answer after a
    # second, and analytics answered so that no card covers the call.
    setup = Host(os.path.join(build, "bin", "orlentic-headless"), data)
    setup.request("save_account", {"account": account(registrar.port)})
    for key, value in (("tel.enabled", "false"), ("notif.autoAnswer", "true"), ("notif.autoDelay", "1")):
        setup.request("set_setting", {"key": key, "value": value})
    setup.close()
    env = dict(os.environ, XDG_DATA_HOME=data, XDG_CONFIG_HOME=os.path.join(home, "config"),
               XDG_CACHE_HOME=os.path.join(home, "cache"), ORLENTIC_TEST_SIP_BIND="127.0.0.1",
               ORLENTIC_TEST_AUDIO=microphone)
    if server:
        # The release program's sound: the machine's devices, the server's.
        env.pop("ORLENTIC_TEST_AUDIO")
        env["PULSE_SERVER"] = server.address
    if composited:
        env.pop("WEBKIT_DISABLE_COMPOSITING_MODE", None)
    else:
        env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1"
    log = open(os.path.join(home, "window.log"), "w")
    window = subprocess.Popen([os.path.join(build, "bin", "orlentic-test-window")], env=env,
                              stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    try:
        if not registrar.registered.wait(90):
            raise RuntimeError("the window's account never registered")
        figures = {}
        for suffix in ("", "_later") if server else ("",):
            if suffix:
                # The devices rest a second after a call; the later call opens them again.
                time.sleep(3)
            busiest = {}
            per_process = call(work, "desktop-" + way + suffix, registrar, seconds, window.pid, sound, busiest)
            web = [p for p in per_process if process_name(p).startswith("WebKitWebProces")]
            figures.update({"desktop_ms_per_s" + suffix: sum(per_process.values()),
                            "program_ms_per_s" + suffix: per_process[window.pid],
                            "web_ms_per_s" + suffix: sum(per_process[p] for p in web)})
            if server:
                figures["program_thread_ms_per_s" + suffix] = busiest["ms_per_s"]
        return figures
    finally:
        for pid in children_of(window.pid):
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        window.wait(timeout=30)
        registrar.close()


def headless_side(build, work, seconds, way, server=None):
    sound, microphone, _ = WAYS[way]
    registrar = Registrar()
    host = Host(os.path.join(build, "bin", "orlentic-headless"), os.path.join(work, "headless-" + way), microphone,
                {"PULSE_SERVER": server.address} if server else None)
    try:
        host.request("sip_initialize")
        host.request("sip_register", {"account": account(registrar.port)})
        if not registrar.registered.wait(30):
            raise RuntimeError("the host's account never registered")
        host.request("set_auto_answer", {"delaySeconds": 1})
        host.drain()
        figures = {}
        for suffix in ("", "_later") if server else ("",):
            if suffix:
                time.sleep(3)
            per_process = call(work, "headless-" + way + suffix, registrar, seconds, host.proc.pid, sound)
            figures["headless_ms_per_s" + suffix] = sum(per_process.values())
        return figures
    finally:
        host.close()
        registrar.close()


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build"))
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 10.0
    order = sys.argv[3] if len(sys.argv) > 3 else "desktop-first"
    ways = (sys.argv[4] if len(sys.argv) > 4 else ",".join(WAYS)).split(",")
    if not os.environ.get("DISPLAY"):
        os.execvp("bash", ["bash", os.path.join(root, "scripts", "with-desktop"), sys.executable] + sys.argv)
    work = tempfile.mkdtemp(prefix="orlentic-desktop-call-")
    figures = {}
    try:
        for way in ways:
            sides = [desktop_side, headless_side]
            if order == "headless-first":
                sides.reverse()
            if way == "pulse" and not (shutil.which("pulseaudio") and shutil.which("paplay")):
                figures[way] = {"skipped": "pulseaudio and pulseaudio-utils are not installed (scripts/setup)"}
                continue
            figures[way] = {}
            server = SoundServer(os.path.join(work, "sound-server")) if way == "pulse" else None
            try:
                server_cpu = cpu_ns(server.proc.pid) if server else 0
                t0 = time.time()
                for side in sides:
                    figures[way].update(side(build, work, seconds, way, server))
                if server:
                    figures[way]["server_ms_per_s"] = (cpu_ns(server.proc.pid) - server_cpu) / 1e6 / (time.time() - t0)
            finally:
                if server:
                    server.close()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(json.dumps(figures))


if __name__ == "__main__":
    main()
