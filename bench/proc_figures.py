"""What procfs tells of a running process, for the benchmark scripts."""
import glob
import os
import signal
import subprocess
import time


NS_PER_TICK = 1e9 / os.sysconf("SC_CLK_TCK")


def _ticks(stat_path):
    """utime + stime of a /proc stat file, in clock ticks."""
    text = open(stat_path).read()
    fields = text[text.rfind(")") + 2:].split()
    return int(fields[11]) + int(fields[12])


def cpu_ns(pid):
    """The process's time on the CPU in nanoseconds: its living threads'
    from schedstat, finer than clock ticks, and the threads that have ended
    from the process's own tick count, which keeps their time. Summing the
    living threads alone would lose whatever a thread that ended during a
    measurement had spent, and read less than before."""
    live_ns, live_ticks = 0, 0
    for task in glob.glob(f"/proc/{pid}/task/*"):
        try:
            ns = int(open(f"{task}/schedstat").read().split()[0])
            ticks = _ticks(f"{task}/stat")
        except (OSError, ValueError, IndexError):
            continue
        live_ns += ns
        live_ticks += ticks
    try:
        ended_ticks = max(0, _ticks(f"/proc/{pid}/stat") - live_ticks)
    except (OSError, ValueError, IndexError):
        ended_ticks = 0
    return live_ns + ended_ticks * NS_PER_TICK


def switches(pid):
    """The context switches of all the process's threads."""
    total = 0
    for status in glob.glob(f"/proc/{pid}/task/*/status"):
        try:
            for line in open(status):
                if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                    total += int(line.split()[1])
        except FileNotFoundError:
            pass
    return total


def pss_mib(pid):
    """The proportional set size (smaps_rollup) in MiB."""
    for line in open(f"/proc/{pid}/smaps_rollup"):
        if line.startswith("Pss:"):
            return int(line.split()[1]) / 1024
    return 0.0


class PerfCounter:
    """CPU time and context switches of processes, every thread of them,
    from `perf stat`: threads that start and end while it counts are counted
    too, which a reading of the living threads' schedstat would lose. One
    counter a process; `stop` gives (cpu_ns, switches) per pid."""

    def __init__(self, pids, folder):
        self.runs = []
        for pid in pids:
            out = os.path.join(folder, f"perf-{pid}.csv")
            proc = subprocess.Popen(["perf", "stat", "-x", ",", "-e", "task-clock,context-switches",
                                     "-p", str(pid), "-o", out],
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            self.runs.append((pid, proc, out))
        # perf attaches to every thread before it counts; a moment lets it.
        time.sleep(0.2)

    def stop(self):
        figures = {}
        for pid, proc, out in self.runs:
            proc.send_signal(signal.SIGINT)
        for pid, proc, out in self.runs:
            _, err = proc.communicate(timeout=30)
            cpu_ns, switches = None, None
            try:
                lines = open(out).read().splitlines()
            except OSError:
                lines = []
            for line in lines:
                fields = line.split(",")
                if len(fields) < 3:
                    continue
                if fields[2].startswith("task-clock") and fields[0] not in ("<not counted>", "<not supported>"):
                    cpu_ns = float(fields[0]) * {"msec": 1e6, "usec": 1e3, "nsec": 1.0}.get(fields[1], 1e6)
                elif fields[2].startswith("context-switches") and fields[0].isdigit():
                    switches = int(fields[0])
            if cpu_ns is None or switches is None:
                raise RuntimeError(f"perf stat counted nothing for {pid}: {err.decode(errors='replace')[-400:]}")
            figures[pid] = (cpu_ns, switches)
        return figures
