#!/usr/bin/env python3
"""The release headless host's memory under a long stream of command lines,
one command group at a time: a fresh host per group is fed 500,000 lines of
that group's commands (well-formed calls whose bodies stay on this machine,
and mutated ones: missing keys, values of the wrong type, nulls, extra keys,
long and odd texts; what they write is a bounded set of rows and keys, so
that the store's own growth is not counted as the host's), with a few broken lines among them, and its resident
memory (VmRSS, and its anonymous part) is shown after a warm-up of 20,000
lines, at every fifth of the run and at its end.

The groups are the files of core/src/commands (account, agent, ... webhook);
the desktop shell's plugin: commands are not the headless host's. A command whose body would reach
the network, start the SIP stack, write files outside the host's data folder
or end the host gets only lines that its argument decoding refuses, so that
its body never runs; one without arguments among those gets none.

The host runs without a session bus (the credential store answers at once
that it cannot be reached) unless --keyring is given, which needs one:
  dbus-run-session -- bash scripts/keyring-session bench/command_memory.py --keyring
Usage: bench/command_memory.py [--build DIR] [--lines N] [--groups a,b] [--json]
"""
import argparse, glob, json, os, re, shutil, subprocess, sys, tempfile, threading, time

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.dirname(here)
WARM_UP = 20000
WINDOW = 256

# Bodies that leave the machine, start the stack, prompt, write elsewhere or
# end the process: only refused argument lines reach them.
NEVER_RUN = {
    "agent_login", "agent_logout", "agent_list_pausas", "agent_list_filas", "agent_pause", "agent_unpause",
    "agent_ramal_info", "agent_call_history", "agent_atendimento_history", "agent_atendimento_form",
    "agent_atendimento_save", "diag_save_bundle", "fetch_provisioned_contacts", "provisioning_import_url",
    "provisioning_sync", "sip_initialize", "sip_register", "sip_make_call", "sip_start_recording",
    "transcription_start", "updater_check", "updater_install", "plugin:analytics|track_event",
    "plugin:autostart|disable", "plugin:autostart|enable", "plugin:dialog|save", "plugin:notification|notify",
    "plugin:notification|show", "plugin:notification|request_permission", "plugin:process|exit",
    "plugin:process|restart", "plugin:shell|open", "plugin:tray|new", "plugin:updater|check",
    "plugin:webview|create_webview_window", "plugin:window|close", "plugin:window|start_dragging",
    "import_contacts_csv", "import_data",
}

# Calls that take milliseconds (the sound devices are enumerated again): a
# few of them, so that a group's run takes minutes, not hours.
SLOW = {"audio_get_devices", "audio_apply_devices", "audio_set_input_device", "audio_set_output_device"}

# Arguments of the calls that run, where the type alone does not make a good one.
# {i} is the line's number, so that rows written stay a bounded set.
ARGS = {
    "save_account": {"account": {"id": "mem-acc-{k}", "displayName": "Desk", "sipUser": "1001",
                                 "sipDomain": "10.0.0.5", "transport": "UDP", "port": 5060,
                                 "registerOnStart": False}},
    "delete_account": {"id": "mem-acc-{k}"}, "set_default_account": {"id": "mem-acc-{k}"},
    "get_account_password": {"id": "mem-acc-{k}"},
    "agent_set_remembered": {"server": "https://127.0.0.1:9", "login": "ag{k}", "ramal": "2001",
                             "rememberPassword": False, "autoLogin": False},
    "agent_get_remembered_password": {"server": "https://127.0.0.1:9", "login": "ag{k}"},
    "audio_set_codec_priority": {"codecId": "PCMU/8000/1", "priority": 128},
    "audio_set_mic_level": {"level": 50}, "audio_set_speaker_level": {"level": 60},
    "audio_set_input_device": {"deviceId": 0}, "audio_set_output_device": {"deviceId": 0},
    "video_set_codec_priority": {"codecId": "H264", "priority": 1},
    "set_auto_answer": {"delaySeconds": 3}, "sip_set_dnd": {"enabled": False},
    "save_contact": {"contact": {"id": "mem-c-{k}", "name": "Mem {k}", "extension": "2{k}", "phone": "+55 11 4000-{k}",
                                 "isProvisioned": False, "blfEnabled": False, "source": "local"}},
    "delete_contact": {"id": "mem-c-{k}"}, "get_contact_names": {"numbers": ["2{k}", "+55 11 4000-0001"]},
    "get_contacts": {"search": "Mem", "limit": 50, "offset": 0},
    "resubscribe_contact_blfs": {"defaultAccountId": "mem-acc-1"},
    "get_call_history": {"limit": 50}, "clear_history_before": {"timestamp": "1700000000"},
    "delete_call_record": {"id": "no-such-call"}, "set_log_level": {"level": 2},
    "blf_subscribe": {"accountId": "mem-acc-1", "extension": "2{k}"}, "blf_unsubscribe": {"extension": "2{k}"},
    "set_presence_status": {"accountId": "mem-acc-1", "status": "away"},
    "provisioning_import_content": {"content": json.dumps({"version": "1.0", "features": {"k": "{k}"},
                                                           "managed_settings": {"mem.managed": "{k}"}})},
    "provisioning_unlock": {"password": "wrong"},
    "delete_recording": {"path": "/nonexistent/mem.wav"}, "read_recording_bytes": {"path": "/nonexistent/mem.wav"},
    "pin_set": {"pin": "12"}, "pin_verify": {"pin": "1234"}, "pin_clear": {"current": "1234"},
    "pin_change": {"current": "1234", "next": "12"},
    "get_setting": {"key": "mem.k{k}"}, "set_setting": {"key": "mem.k{k}", "value": "v{i}"},
    "set_minimize_to_tray": {"enabled": True},
    "save_softkey": {"softkey": {"id": 0, "label": "Mem {k}", "action": "dial", "value": "2{k}", "position": 0}},
    "delete_softkey": {"id": 999999},
    "updater_set_channel": {"channel": "stable"},
    "set_webhook_config": {"url": "http://127.0.0.1:9/hook", "headers": {"X-Mem": "{k}"}},
    "plugin:event|emit": {"event": "mem:event", "payload": {"k": "{k}"}},
    "plugin:event|listen": {"event": "mem:event"}, "plugin:event|unlisten": {"event": "mem:event"},
    "plugin:path|join": {"paths": ["a", "b{k}"]}, "plugin:path|basename": {"path": "/a/b{k}.txt", "ext": ".txt"},
}

WRONG = {"string": 123, "number": "x", "boolean": "x", "string[]": "x", "Record<string, string>": "x"}
JUNK = [b'{"id":', b"not json", b'{"id":1,"cmd":7}', b'{"cmd":"get_setting","args":{"key":"a"}}',
        b'["get_setting"]', b'{"id":"s","cmd":"no_such_command","args":{}}', b"\xff\xfe{", b'{"id":2,"cmd":"get_se\xc3']


def groups_of_commands(commands):
    by_name = {}
    for path in glob.glob(os.path.join(root, "core", "src", "commands", "*_commands.cpp")):
        group = os.path.basename(path)[: -len("_commands.cpp")]
        for name in re.findall(r'add_(?:sync|async)\(\s*"([^"]+)"', open(path).read()):
            by_name[name] = group
    groups = {}
    for command in commands:
        if command["name"] in by_name:
            groups.setdefault(by_name[command["name"]], []).append(command)
    return groups


def filled(value, i):
    if isinstance(value, str):
        return value.replace("{k}", str(i % 40)).replace("{i}", str(i))
    if isinstance(value, dict):
        return {k: filled(v, i) for k, v in value.items()}
    if isinstance(value, list):
        return [filled(v, i) for v in value]
    return value


def typed_value(kind):
    return {"string": "x", "number": 1, "boolean": True, "string[]": ["x"], "Record<string, string>": {}}.get(kind, {})


def line_makers(commands):
    """Functions of the line number that each give one line of the group."""
    makers = []
    for command in commands:
        name, args = command["name"], command["args"]
        runs = name not in NEVER_RUN
        if runs:
            good = ARGS.get(name) or {a["key"]: typed_value(a["type"]) for a in args if not a["optional"]}
            makers += [lambda i, n=name, g=good: {"cmd": n, "args": filled(g, i)}] * (1 if name in SLOW else 4)
            if name in SLOW:
                continue
            makers.append(lambda i, n=name, g=good: {"cmd": n, "args": dict(filled(g, i), extra=[1, {"x": None}])})
            for a in args:
                makers.append(lambda i, n=name, g=good, k=a["key"]: {"cmd": n, "args": dict(filled(g, i), **{k: None})})
                if a["type"] == "string":
                    makers.append(lambda i, n=name, g=good, k=a["key"]: {
                        "cmd": n, "args": dict(filled(g, i), **{k: "\u00e9\u0000\u202e" + "y" * (0, 300, 4000)[i % 3]})})
        # Refused by the decoding whatever the body would do.
        for a in args:
            if a["type"] in WRONG:
                makers.append(lambda i, n=name, k=a["key"], t=a["type"]: {"cmd": n, "args": {k: WRONG[t]}})
        if any(not a["optional"] for a in args):
            makers.append(lambda i, n=name: {"cmd": n, "args": {}})
    return makers


def rss(pid):
    figures = {}
    for line in open(f"/proc/{pid}/status"):
        key = line.split(":")[0]
        if key in ("VmRSS", "RssAnon"):
            figures[key] = int(line.split()[1])
    return figures


class Host:
    def __init__(self, binary, work, keyring):
        home = os.path.join(work, "home")
        os.makedirs(home)
        env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
                   XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_CACHE_HOME=os.path.join(home, "cache"))
        if not keyring:
            env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + os.path.join(work, "no-bus")
        self.err = open(os.path.join(work, "host.err"), "wb")
        self.process = subprocess.Popen([binary, "--audio", "null"], env=env, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=self.err)

    def feed(self, lines):
        """Writes the lines while it reads, until each has had its answer: the
        answers must not fill their pipe while the lines are still going in."""
        def write():
            self.process.stdin.write(b"".join(lines))
            self.process.stdin.flush()
        writer = threading.Thread(target=write)
        writer.start()
        answered = 0
        while answered < len(lines):
            line = self.process.stdout.readline()
            if not line:
                sys.exit("the host ended: " + open(self.err.name, errors="replace").read()[-1500:])
            if line.startswith(b'{"id":'):
                answered += 1
        writer.join()

    def close(self):
        self.process.stdin.close()
        code = self.process.wait(timeout=60)
        self.err.close()
        return code


def run_group(binary, name, commands, total, work, keyring):
    makers = line_makers(commands)
    if not makers:
        return None
    host = Host(binary, work, keyring)
    samples, started = {}, time.time()
    try:
        next_id, sent = 0, 0
        marks = sorted({WARM_UP} | {WARM_UP + total * k // 5 for k in range(1, 6)})
        while sent < WARM_UP + total:
            batch = []
            for _ in range(min(WINDOW, marks[0] - sent) if marks else WINDOW):
                sent += 1
                if sent % 97 == 0:
                    # Each is answered too, with a null id where it has none.
                    batch.append(JUNK[(sent // 97) % len(JUNK)] + b"\n")
                    continue
                next_id += 1
                line = makers[sent % len(makers)](sent)
                line["id"] = next_id
                batch.append(json.dumps(line).encode() + b"\n")
            host.feed(batch)
            if marks and sent == marks[0]:
                samples[sent - WARM_UP] = rss(host.process.pid)
                marks.pop(0)
    finally:
        code = host.close()
    first, last = samples[0], samples[total]
    return {"commands": len(commands), "lines": total, "seconds": round(time.time() - started, 1),
            "rss_kb_after_warm_up": first["VmRSS"], "rss_kb_end": last["VmRSS"],
            "anon_kb_after_warm_up": first["RssAnon"], "anon_kb_end": last["RssAnon"],
            "anon_kb_curve": [samples[k]["RssAnon"] for k in sorted(samples)], "exit": code}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(root, "build"))
    parser.add_argument("--lines", type=int, default=500000)
    parser.add_argument("--groups", default="")
    parser.add_argument("--keyring", action="store_true")
    parser.add_argument("--json", action="store_true")
    args = parser.parse_args()
    binary = os.path.join(args.build, "bin", "orlentic-headless")
    if not os.access(binary, os.X_OK):
        sys.exit(f"no {binary}: build first (make build)")
    description = json.loads(subprocess.check_output([binary, "--describe"]))
    groups = groups_of_commands(description["commands"])
    wanted = [g for g in args.groups.split(",") if g] or sorted(groups)
    work = tempfile.mkdtemp(prefix="orlentic-command-memory-")
    results = {}
    try:
        for name in wanted:
            result = run_group(binary, name, groups[name], args.lines, os.path.join(work, name), args.keyring)
            if result:
                results[name] = result
                if not args.json:
                    print(f"{name:>14}: {result['commands']:>3} commands, {result['lines']} lines in "
                          f"{result['seconds']:>6} s; RSS {result['rss_kb_after_warm_up'] / 1024:6.1f} -> "
                          f"{result['rss_kb_end'] / 1024:6.1f} MB, anonymous "
                          f"{result['anon_kb_after_warm_up'] / 1024:6.1f} -> {result['anon_kb_end'] / 1024:6.1f} MB "
                          f"(by fifths: {' '.join(f'{k / 1024:.1f}' for k in result['anon_kb_curve'])}); "
                          f"exit {result['exit']}", flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if args.json:
        print(json.dumps(results))


if __name__ == "__main__":
    main()
