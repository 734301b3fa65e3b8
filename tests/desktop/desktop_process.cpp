#include "desktop_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "database/database.h"
#include "database/settings.h"
#include "support/wait.h"

namespace desktoptest {

namespace {

std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

pid_t spawn(const std::string& binary, const std::filesystem::path& home, const std::vector<std::string>& args,
            const std::map<std::string, std::string>& env, const std::filesystem::path& out,
            const std::filesystem::path& err) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    setenv("ORLENTIC_PAGE_CONSOLE", "1", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    // Unless a test drives the page itself, the page's progress is reported.
    setenv("ORLENTIC_PAGE_PROBE", ORLENTIC_PAGE_REPORTER, 1);
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(o, 1);
    dup2(e, 2);
    const int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    std::vector<std::string> all{binary};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
}

std::optional<int> reap(pid_t pid, std::chrono::milliseconds timeout) {
    std::optional<int> code;
    (void)testsupport::wait_until("the program to end", timeout, [&] {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return code.has_value();
    }, std::chrono::milliseconds(50));
    return code;
}

::testing::AssertionResult wait_for(const std::filesystem::path& file, const std::string& needle,
                                    std::chrono::milliseconds timeout) {
    return testsupport::wait_until("\"" + needle + "\" in " + file.filename().string(), timeout,
                                   [&] { return read_all(file).find(needle) != std::string::npos; },
                                   std::chrono::milliseconds(100));
}

}  // namespace

std::string orlentic_binary() { return ORLENTIC_DESKTOP; }
std::string shipped_binary() { return ORLENTIC_SHIPPED_DESKTOP; }

DesktopProcess::DesktopProcess(const std::filesystem::path& home, std::vector<std::string> args,
                               std::map<std::string, std::string> env, std::string binary)
    : home_(home), out_(home / "stdout.log"), err_(home / "stderr.log") {
    pid_ = spawn(binary, home, args, env, out_, err_);
}

DesktopProcess::~DesktopProcess() {
    if (pid_ > 0 && !status_) {
        kill(pid_, SIGTERM);
        if (!reap(pid_, std::chrono::seconds(5))) {
            kill(pid_, SIGKILL);
            reap(pid_, std::chrono::seconds(5));
        }
    }
}

::testing::AssertionResult DesktopProcess::wait_stdout(const std::string& needle, std::chrono::milliseconds timeout) {
    return wait_for(out_, needle, timeout);
}
::testing::AssertionResult DesktopProcess::wait_stderr(const std::string& needle, std::chrono::milliseconds timeout) {
    return wait_for(err_, needle, timeout);
}
std::string DesktopProcess::stdout_text() const { return read_all(out_); }
std::string DesktopProcess::stderr_text() const { return read_all(err_); }

void DesktopProcess::shot_saved(const std::string& tag) {
    // A write that fails leaves the probe waiting until it gives up, which
    // it says on the console.
    auto db = database::Database::open_and_upgrade(home_ / "data/com.zentavir.orlentic/orlentic.db");
    if (db) (void)database::settings::set_value(kShotSavedKey, tag, **db);
}

std::optional<int> DesktopProcess::wait_exit(std::chrono::milliseconds timeout) {
    if (!status_) status_ = reap(pid_, timeout);
    return status_;
}

std::optional<int> run_to_end(const std::filesystem::path& home, std::vector<std::string> args,
                              std::chrono::milliseconds timeout, const std::map<std::string, std::string>& env) {
    const pid_t pid = spawn(orlentic_binary(), home, args, env, home / "second-stdout.log", home / "second-stderr.log");
    auto status = reap(pid, timeout);
    if (!status) {
        kill(pid, SIGKILL);
        reap(pid, std::chrono::seconds(5));
    }
    return status;
}

}  // namespace desktoptest
