// Launch to first paint and idle memory of the desktop program with its
// interface, beside a bare WebKitGTK window showing a trivial page. Time is
// from the launch to the page's report of its first drawn frame (for the
// program: the interface's frame, drawn once its layout is known); memory
// is the PSS of the program and every process it started (the web view's
// own processes), 3 s after that paint. Needs a display: without one it runs
// itself again under scripts/with-desktop.

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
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

double pss_mib(const std::set<pid_t>& pids) {
    double kib = 0;
    for (pid_t pid : pids) {
        std::istringstream in(read_all(fs::path("/proc") / std::to_string(pid) / "smaps_rollup"));
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("Pss:", 0) == 0) kib += std::stod(line.substr(4));
    }
    return kib / 1024.0;
}

struct Run {
    double paint_seconds = 0;
    double pss = 0;
};

Run launch_once(const std::string& binary, const fs::path& home) {
    fs::remove_all(home);
    fs::create_directories(home);
    const fs::path err = home / "stderr.log";
    const auto start = Clock::now();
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
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const auto tree = process_tree(pid);
    run.pss = pss_mib(tree);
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
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
