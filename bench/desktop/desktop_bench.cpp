// Launch to first paint and idle memory of the desktop program with its
// interface, beside a bare WebKitGTK window showing a trivial page. Time is
// from the launch to the page's report of its first drawn frame (for the
// program: the interface's frame, drawn once its layout is known); memory
// is the PSS of the program and every process it started (the web view's
// own processes), 3 s after that paint. The time splits at the page's
// navigation start (its performance.timeOrigin): before it the program's
// and the web view's start, after it the page's own loading. Needs a display: without one it runs
// itself again under scripts/with-desktop.
// `desktop_bench --round orlentic|bare [idle-seconds]` launches once and
// prints one JSON line instead: the paint and navigation times, the PSS of the program and
// of each web view process, and the CPU time of them all while the window
// then stays idle (bench/run.py interleaves these rounds). ORLENTIC_BENCH_WINDOW
// names another build's window to launch in place of this build's.

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <glob.h>
#include <map>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string read_all(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

pid_t parent_of(pid_t pid) {
    const std::string stat = read_all(fs::path("/proc") / std::to_string(pid) / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    pid_t ppid = -1;
    rest >> state >> ppid;
    return ppid;
}

std::set<pid_t> process_tree(pid_t root) {
    std::set<pid_t> tree{root};
    bool grew = true;
    while (grew) {
        grew = false;
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string name = entry.path().filename();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            const pid_t pid = std::stoi(name);
            if (!tree.count(pid) && tree.count(parent_of(pid))) grew = tree.insert(pid).second || grew;
        }
    }
    return tree;
}

// One field of the processes' smaps_rollup, summed ("Pss:", "Anonymous:").
double rollup_mib(const std::set<pid_t>& pids, std::string_view field) {
    double kib = 0;
    for (pid_t pid : pids) {
        std::istringstream in(read_all(fs::path("/proc") / std::to_string(pid) / "smaps_rollup"));
        std::string line;
        while (std::getline(in, line))
            if (line.rfind(field, 0) == 0) kib += std::stod(line.substr(field.size()));
    }
    return kib / 1024.0;
}

double pss_mib(const std::set<pid_t>& pids) { return rollup_mib(pids, "Pss:"); }

// The PSS of each kind of process: the web view's own by their names, the
// rest (the program, or the bare window) as "program".
std::map<std::string, double> pss_by_kind(const std::set<pid_t>& pids) {
    std::map<std::string, double> kinds;
    for (pid_t pid : pids) {
        std::string comm = read_all(fs::path("/proc") / std::to_string(pid) / "comm");
        while (!comm.empty() && comm.back() == '\n') comm.pop_back();
        const std::string kind = comm.rfind("WebKitWebProces", 0) == 0   ? "web"
                                 : comm.rfind("WebKitNetworkPr", 0) == 0 ? "network"
                                                                          : "program";
        kinds[kind] += pss_mib({pid});
    }
    return kinds;
}

// utime + stime of a /proc stat file, in clock ticks; 0 when it is gone.
long stat_ticks(const std::string& path) {
    const std::string text = read_all(path);
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream in(text.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 0; i < 11 && in >> field; ++i) {
    }
    in >> utime >> stime;
    return utime + stime;
}

// Time on the CPU of the processes, in nanoseconds: their living threads'
// from schedstat, and the threads that have ended from each process's own
// tick count, which keeps their time (the living threads alone would lose
// a thread that ended while being measured).
double cpu_ns(const std::set<pid_t>& pids) {
    const double ns_per_tick = 1e9 / static_cast<double>(sysconf(_SC_CLK_TCK));
    double total = 0;
    for (pid_t pid : pids) {
        const std::string folder = "/proc/" + std::to_string(pid);
        const std::string pattern = folder + "/task/*";
        long live_ticks = 0;
        glob_t found{};
        if (glob(pattern.c_str(), 0, nullptr, &found) == 0)
            for (std::size_t i = 0; i < found.gl_pathc; ++i) {
                const std::string task = found.gl_pathv[i];
                std::istringstream in(read_all(task + "/schedstat"));
                double ns = 0;
                if (!(in >> ns)) continue;
                total += ns;
                live_ticks += stat_ticks(task + "/stat");
            }
        globfree(&found);
        total += static_cast<double>(std::max(0L, stat_ticks(folder + "/stat") - live_ticks)) * ns_per_tick;
    }
    return total;
}

struct Run {
    double paint_seconds = 0;
    double navigation_seconds = 0;  // from the launch to the page's navigation start; 0 when not told
    double pss = 0;
    // The PSS of the libraries' pages depends on how many other programs on
    // the machine map them at that moment; the anonymous memory does not.
    double anonymous = 0;
    std::map<std::string, double> pss_kinds;
    double idle_cpu_ms_per_s = 0;
};

Run launch_once(const std::string& binary, const fs::path& home, double idle_seconds = 0) {
    fs::remove_all(home);
    fs::create_directories(home);
    const fs::path err = home / "stderr.log";
    const auto start = Clock::now();
    // The page tells its navigation start in the wall clock's milliseconds.
    const double launched_ms =
        std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
        setenv("ORLENTIC_PAGE_CONSOLE", "1", 1);
        setenv("ORLENTIC_PAGE_PROBE", ORLENTIC_PAGE_REPORTER, 1);
        setenv("NO_AT_BRIDGE", "1", 1);
        const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    Run run;
    const auto deadline = start + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
        if (read_all(err).find("orlentic-page: painted") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    run.paint_seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const std::string told = read_all(err);
    constexpr std::string_view kNavigation = "orlentic-page: navigation ";
    if (const auto at = told.find(kNavigation); at != std::string::npos) {
        const double origin_ms = std::atof(told.c_str() + at + kNavigation.size());
        if (origin_ms > 0) run.navigation_seconds = (origin_ms - launched_ms) / 1000.0;
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const auto tree = process_tree(pid);
    run.pss = pss_mib(tree);
    run.anonymous = rollup_mib(tree, "Anonymous:");
    run.pss_kinds = pss_by_kind(tree);
    if (idle_seconds > 0) {
        const double before = cpu_ns(tree);
        const auto from = Clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(idle_seconds));
        const double wall = std::chrono::duration<double>(Clock::now() - from).count();
        run.idle_cpu_ms_per_s = (cpu_ns(process_tree(pid)) - before) / 1e6 / wall;
    }
    for (pid_t p : tree) kill(p, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    return run;
}

void launch(benchmark::State& state, const std::string& binary) {
    const fs::path home = fs::temp_directory_path() / ("orlentic-bench-" + std::to_string(getpid()));
    double pss_total = 0;
    for (auto _ : state) {
        const Run run = launch_once(binary, home);
        state.SetIterationTime(run.paint_seconds);
        pss_total += run.pss;
    }
    state.counters["pss_MiB"] = pss_total / static_cast<double>(state.iterations());
    fs::remove_all(home);
}

}  // namespace

BENCHMARK_CAPTURE(launch, orlentic, std::string(ORLENTIC_DESKTOP))
    ->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(launch, bare_webkitgtk, std::string(ORLENTIC_BARE_WEBVIEW))
    ->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (!getenv("DISPLAY")) {
        std::vector<char*> args{const_cast<char*>("bash"), const_cast<char*>(ORLENTIC_WITH_DESKTOP), argv[0]};
        for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
        args.push_back(nullptr);
        execvp("bash", args.data());
        return 127;
    }
    if (argc >= 3 && std::strcmp(argv[1], "--round") == 0) {
        const bool ours = std::strcmp(argv[2], "orlentic") == 0;
        const double idle_seconds = argc >= 4 ? std::atof(argv[3]) : 5.0;
        const fs::path home = fs::temp_directory_path() / ("orlentic-bench-" + std::to_string(getpid()));
        // Another build's window may stand in for this one's, to compare the two.
        const char* window = getenv("ORLENTIC_BENCH_WINDOW");
        const std::string binary = !ours ? ORLENTIC_BARE_WEBVIEW : window ? window : ORLENTIC_DESKTOP;
        const Run run = launch_once(binary, home, idle_seconds);
        fs::remove_all(home);
        std::printf("{\"paint_s\": %.4f, \"navigation_s\": %.4f, \"pss_mib\": %.2f, \"anonymous_mib\": %.2f, "
                    "\"idle_cpu_ms_per_s\": %.3f",
                    run.paint_seconds, run.navigation_seconds, run.pss, run.anonymous, run.idle_cpu_ms_per_s);
        for (const auto& [kind, mib] : run.pss_kinds) std::printf(", \"pss_%s_mib\": %.2f", kind.c_str(), mib);
        std::printf("}\n");
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
