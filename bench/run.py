#!/usr/bin/env python3
"""Every speed and memory figure of the program beside its reference, measured
in the same run: rounds interleave the two sides (which goes first alternates),
and the table gives each side's median over the rounds with its spread
(lowest-highest), the median of the per-round ratios, the aim and whether it
is met, and the machine's load average while the rounds ran.

Usage: bench/run.py [--build DIR] [--rounds N] [--only group,...]
Groups: store, wire, calls, idle, desktop, desktop_call, lists. calls and idle need
root (a network namespace of their own, as baresip refuses a loopback-only
machine); desktop and desktop_call need Xvfb, lists Debian's chromium. A group that cannot run says why.
--build names the folder whose programs are measured (default: build); the
benchmark drivers of this checkout's build measure them, so an earlier
build's programs can be compared with the same drivers.
"""
import argparse, json, os, statistics, subprocess, sys, time

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.dirname(here)


def load_average():
    return float(open("/proc/loadavg").read().split()[0])


def run_json(args, env=None, timeout=900, whole=False):
    """The last JSON line a command prints, or all it prints as one document."""
    done = subprocess.run(args, env=dict(os.environ, **(env or {})), cwd=root, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True, timeout=timeout)
    if whole and done.returncode == 0 and done.stdout.lstrip().startswith("{"):
        return json.loads(done.stdout)
    for line in reversed(done.stdout.splitlines()):
        if line.startswith("{") and not whole:
            return json.loads(line)
    raise RuntimeError(f"{' '.join(args)} printed no figures (exit {done.returncode}):\n"
                       f"{(done.stdout + done.stderr)[-1500:]}")


def google_benchmark(binary, pattern):
    """Real time in ms of each benchmark whose name matches `pattern`."""
    out = run_json([binary, f"--benchmark_filter={pattern}", "--benchmark_format=json",
                    "--benchmark_min_time=0.2"], whole=True)
    times = {}
    for b in out["benchmarks"]:
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
        name = b["name"].split("/iterations:")[0]
        times[name] = b["real_time"] * scale
    return times


class Figure:
    """One row: what is measured, the reference's label, how the ratio is
    judged, and each round's values."""

    def __init__(self, name, unit, reference=None, aim=None, limit=None, note=""):
        self.name, self.unit, self.reference, self.note = name, unit, reference, note
        self.aim = aim        # the highest ratio (ours / reference) allowed
        self.limit = limit    # the highest value allowed, when there is no reference
        self.ours, self.theirs = [], []

    def add(self, ours, theirs=None):
        if ours is None or (self.reference and theirs is None):
            return
        self.ours.append(ours)
        if theirs is not None:
            self.theirs.append(theirs)


def number(value):
    return f"{value:.0f}" if abs(value) >= 100 else f"{value:.3g}"


def spread(values):
    return f"{number(statistics.median(values))} ({number(min(values))}-{number(max(values))})"


class Bench:
    def __init__(self, build, tools):
        self.build, self.tools = build, tools
        self.figures = {}
        self.skipped = []

    def figure(self, key, *args, **kwargs):
        if key not in self.figures:
            self.figures[key] = Figure(*args, **kwargs)
        return self.figures[key]

    def program(self, name):
        return os.path.join(self.build, "bin", name)

    # ---- the store: importing contacts, paging and searching history ----
    def store(self, round_index):
        binary = self.program("contacts_bench")
        patterns = ["^BM_ImportContactsCsv/", "^BM_ImportContactsSqliteOneTransactionReference/",
                    "^BM_ImportContactsSqliteShellReference/"]
        if round_index % 2:
            patterns.reverse()
        times = {}
        for pattern in patterns:
            # The shell's reference is the same whichever build is measured.
            shell = "Shell" in pattern
            times.update(google_benchmark(os.path.join(self.tools, "bin", "contacts_bench") if shell else binary,
                                          pattern))
        self.figure("import_shell", "10,000-contact CSV import", "ms", "sqlite3 shell .import",
                    aim=1.5).add(times.get("BM_ImportContactsCsv"), times.get("BM_ImportContactsSqliteShellReference"))
        self.figure("import", "10,000-contact CSV import", "ms", "in process, one transaction",
                    aim=1.5).add(times.get("BM_ImportContactsCsv"),
                                 times.get("BM_ImportContactsSqliteOneTransactionReference"))
        pages = google_benchmark(binary, "^BM_HistoryPage(KeysetOf100000|Of100000)/")
        first = pages.get("BM_HistoryPageOf100000/query:0")
        self.figure("deep", "history page at offset 50,000", "ms", "the first page", aim=2.0).add(
            pages.get("BM_HistoryPageOf100000/query:1"), first)
        keyset = pages.get("BM_HistoryPageKeysetOf100000/depth:50000")
        if keyset is not None:
            self.figure("keyset", "history page 50,000 rows deep, by keyset", "ms", "the first page",
                        aim=2.0).add(keyset, first)
        searches = [v for k, v in pages.items() if k.startswith("BM_HistoryPageOf100000/query:") and
                    k.rsplit(":", 1)[1] in ("3", "4", "5", "6")]
        if searches:
            self.figure("search", "history search, slowest of four", "ms", limit=2.0).add(max(searches))

    # ---- the wire: the worst received messages through the screen and libre's parse ----
    def wire(self, round_index):
        times = google_benchmark(self.program("wire_screen_bench"), "^BM_ScreenAndDecode/")
        for size, label in (("8192", "8 KiB"), ("65536", "64 KiB"), ("65535", "the UDP maximum")):
            at_size = {k: v for k, v in times.items() if k.endswith("/" + size)}
            worst = max(at_size, key=at_size.get)
            self.figure(f"wire_{size}", f"worst message at {label} ({worst.split('/')[1]}), screen and parse", "ms",
                        limit=5.0).add(at_size[worst])

    # ---- calls: 200 sequential calls, and one call with audio ----
    def calls(self, round_index):
        env = {"ORL_CALL_BENCH_JSON": "1", "ORL_CALL_BENCH_MEDIA_SECONDS": "6"}
        if round_index % 2:
            env["ORL_CALL_BENCH_ORDER"] = "baresip-first"
        out = run_json(["bash", os.path.join(here, "call_setup.sh"), self.build, "200", "200"], env)
        host, bare = out["host"], out["baresip"]
        # Both counted by perf stat, every thread of the process.
        self.figure("call_cpu", "CPU per call, 200 sequential sipp calls", "ms", "baresip", aim=1.2).add(
            host["cpu_ms_per_call"], bare["cpu_ms_per_call"])
        self.figure("call_switches", "context switches per call", "", "baresip", aim=1.2).add(
            host["switches_per_call"], bare["switches_per_call"])
        self.figure("setup", "INVITE to 200, median of 200 calls", "ms", "baresip", aim=1.0).add(
            host["setup_ms_median"], bare["setup_ms_median"])
        self.figure("teardown", "BYE to 200, median of 200 calls", "ms", "baresip", aim=1.2).add(
            host["teardown_ms_median"], bare["teardown_ms_median"])
        self.figure("media_cpu", "CPU of the answering end of a G.711 call", "ms/s", "baresip", aim=0.8).add(
            host.get("media_cpu_ms_per_s"), bare.get("media_cpu_ms_per_s"))

    # ---- the headless host waiting after start ----
    def idle(self, round_index):
        out = run_json(["bash", os.path.join(here, "idle.sh"), self.build, "5"], {"ORL_IDLE_BENCH_JSON": "1"})
        host, bare = out["host"], out["baresip"]
        self.figure("idle_pss", "headless idle PSS after start", "MiB", "baresip, same modules", aim=2.0).add(
            host["pss_mib"], bare["pss_mib"])
        self.figure("idle_wake", "headless idle wake-ups", "/s", "baresip, same modules").add(
            host["wakeups_per_s"], bare["wakeups_per_s"])

    # ---- the desktop window: first paint, memory, idle CPU ----
    # A launch's figures swing with the machine (its PSS with how many other
    # programs map the same libraries at that moment), so each round
    # launches both sides several times, the order alternating.
    desktop_launches = 3

    def desktop(self, round_index):
        for launch in range(self.desktop_launches):
            self.desktop_pair((round_index * self.desktop_launches + launch) % 2 == 0)

    def desktop_pair(self, bare_first):
        binary = os.path.join(self.tools, "bin", "desktop_bench")
        env = {"ORLENTIC_BENCH_WINDOW": self.program("orlentic-test-window")}
        sides = ["bare", "orlentic"] if bare_first else ["orlentic", "bare"]
        runs = {side: run_json([binary, "--round", side, "5"], env) for side in sides}
        ours, bare = runs["orlentic"], runs["bare"]
        self.figure("paint", "launch to first paint", "s", "bare WebKitGTK window", aim=1.25).add(
            ours["paint_s"], bare["paint_s"])
        if ours.get("navigation_s") and bare.get("navigation_s"):
            self.figure("paint_navigation", "  of which launch to the page's navigation start", "s",
                        "bare window").add(ours["navigation_s"], bare["navigation_s"])
            self.figure("paint_page", "  of which navigation start to first paint", "s", "bare window").add(
                ours["paint_s"] - ours["navigation_s"], bare["paint_s"] - bare["navigation_s"])
        self.figure("pss", "PSS 3 s after paint, all processes", "MiB", "bare window", aim=1.30).add(
            ours["pss_mib"], bare["pss_mib"])
        self.figure("pss_web", "  of which the web process", "MiB", "bare window").add(
            ours.get("pss_web_mib"), bare.get("pss_web_mib"))
        self.figure("pss_program", "  of which the program", "MiB", "bare window").add(
            ours.get("pss_program_mib"), bare.get("pss_program_mib"))
        self.figure("anonymous", "anonymous memory 3 s after paint, all processes", "MiB", "bare window").add(
            ours.get("anonymous_mib"), bare.get("anonymous_mib"))
        self.figure("idle_cpu", "CPU idle with the window shown", "ms/s", "bare window", aim=1.2).add(
            ours["idle_cpu_ms_per_s"], bare["idle_cpu_ms_per_s"])

    # ---- the desktop window in a call, beside the headless host in the same call ----
    def desktop_call(self, round_index):
        order = "desktop-first" if round_index % 2 == 0 else "headless-first"
        out = run_json([sys.executable, os.path.join(here, "desktop_call.py"), self.build, "10", order])
        ways = (("voice", "a voice both ways", 3.0), ("voice_composited", "a voice both ways, composited", 3.0),
                ("resting", "the meter resting", 2.0))
        for way, label, aim in ways:
            figures = out.get(way)
            if not figures:
                continue
            headless = figures["headless_ms_per_s"]
            self.figure(f"call_window_{way}", f"desktop call, {label}: all processes", "ms/s",
                        "headless host, same call", aim=aim).add(figures["desktop_ms_per_s"], headless)
            self.figure(f"call_window_{way}_program", "  of which the program", "ms/s",
                        "headless host, same call").add(figures["program_ms_per_s"], headless)
            self.figure(f"call_window_{way}_web", "  of which the web process", "ms/s",
                        "headless host, same call").add(figures["web_ms_per_s"], headless)
        # The release program's sound path, through a sound server as on a
        # desktop; the headless host beside it goes through the same server.
        pulse = out.get("pulse") or {}
        if "skipped" in pulse:
            why = ("desktop_call", "the call through a PulseAudio server: " + pulse["skipped"])
            if why not in self.skipped:
                self.skipped.append(why)
        for suffix, label in (("", "first call"), ("_later", "a later call")):
            if f"desktop_ms_per_s{suffix}" not in pulse:
                continue
            headless = pulse[f"headless_ms_per_s{suffix}"]
            self.figure(f"call_window_pulse{suffix}", f"desktop call through a PulseAudio server, {label}: all processes",
                        "ms/s", "headless host, same call", aim=3.0).add(pulse[f"desktop_ms_per_s{suffix}"], headless)
            self.figure(f"call_window_pulse{suffix}_program", "  of which the program", "ms/s",
                        "headless host, same call").add(pulse[f"program_ms_per_s{suffix}"], headless)
            # A thread that polls the server spins a whole core.
            self.figure(f"call_window_pulse{suffix}_thread", "  the program's busiest thread", "ms/s",
                        limit=150).add(pulse[f"program_thread_ms_per_s{suffix}"])

    # ---- the history and contacts screens over 10,000 rows ----
    def lists(self, round_index):
        out = run_json(["node", os.path.join(here, "ui_lists.mjs"), "--json"],
                       {"ORLENTIC_TEST_BRIDGE": self.program("orlentic-test-bridge")})
        for screen in ("history", "contacts"):
            # History opens as fast as it reopens: its rows are named in one query.
            self.figure(f"{screen}_cold", f"{screen} screen, 10,000 rows, first render cold", "ms",
                        limit=100 if screen == "history" else 200).add(out[screen]["cold"])
            self.figure(f"{screen}_reopened", f"{screen} screen, 10,000 rows, reopened", "ms",
                        limit=100).add(out[screen]["reopened"])

    def table(self, loads):
        rows = [("measure", "reference", "Orlentic", "ratio", "aim", "met")]
        for f in self.figures.values():
            if not f.ours:
                continue
            ours = spread(f.ours) + (f" {f.unit}" if f.unit else "")
            if f.theirs and len(f.theirs) == len(f.ours):
                ratios = [o / t for o, t in zip(f.ours, f.theirs) if t]
                reference = f"{f.reference} {spread(f.theirs)}"
                ratio = spread(ratios) if ratios else "-"
                aim = f"<= {f.aim}" if f.aim else ""
                met = ("yes" if statistics.median(ratios) <= f.aim else "NO") if f.aim and ratios else ""
            else:
                reference, ratio = "-", "-"
                aim = f"<= {f.limit} {f.unit}" if f.limit else ""
                met = ("yes" if statistics.median(f.ours) <= f.limit else "NO") if f.limit else ""
            rows.append((f.name, reference, ours, ratio, aim, met))
        widths = [max(len(r[i]) for r in rows) for i in range(len(rows[0]))]
        lines = [" | ".join(c.ljust(w) for c, w in zip(r, widths)).rstrip() for r in rows]
        lines.insert(1, "-+-".join("-" * w for w in widths))
        print("\n".join(lines))
        print(f"medians over {len(loads) - 1} interleaved rounds (lowest-highest in brackets); "
              f"load average (1 min) at each round's start and at the end: {', '.join(f'{l:.2f}' for l in loads)}")
        for group, why in self.skipped:
            print(f"not measured: {group}: {why}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(root, "build"))
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--only", default="store,wire,calls,idle,desktop,desktop_call,lists")
    args = parser.parse_args()
    bench = Bench(os.path.abspath(args.build), os.path.join(root, "build"))
    groups = [g for g in args.only.split(",") if g]
    if os.geteuid() != 0:
        for group in ("calls", "idle"):
            if group in groups:
                groups.remove(group)
                bench.skipped.append((group, "needs root for its network namespace"))
    loads = []
    for round_index in range(args.rounds):
        loads.append(load_average())
        for group in list(groups):
            started = time.time()
            try:
                getattr(bench, group)(round_index)
            except (RuntimeError, OSError, subprocess.TimeoutExpired, KeyError, ValueError) as error:
                groups.remove(group)
                bench.skipped.append((group, str(error).strip()[-400:]))
            print(f"round {round_index + 1}: {group} {time.time() - started:.0f} s", file=sys.stderr)
    loads.append(load_average())
    bench.table(loads)


if __name__ == "__main__":
    main()
