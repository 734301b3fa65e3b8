"""What procfs tells of a running process, for the benchmark scripts."""
import glob


def cpu_ns(pid):
    """Every thread's time on the CPU in nanoseconds (schedstat), finer than
    the clock ticks of /proc/PID/stat."""
    total = 0
    for stat in glob.glob(f"/proc/{pid}/task/*/schedstat"):
        try:
            total += int(open(stat).read().split()[0])
        except (FileNotFoundError, ValueError, IndexError):
            pass
    return total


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
