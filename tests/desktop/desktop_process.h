#pragma once
// Starts the desktop program under the test's display and session bus with
// folders of its own, and follows its standard output (the page's console)
// and standard error.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/wait.h"

namespace desktoptest {

// The settings key through which the test tells the page's probe which view
// it saved last; the probes read it under this name.
inline constexpr const char* kShotSavedKey = "test.shot_saved";

// The program's test window, which has the page probe and console hooks.
std::string orlentic_binary();
// The program as it ships, without them.
std::string shipped_binary();

class DesktopProcess {
public:
    DesktopProcess(const std::filesystem::path& home, std::vector<std::string> args = {},
                   std::map<std::string, std::string> env = {}, std::string binary = orlentic_binary());
    ~DesktopProcess();
    DesktopProcess(const DesktopProcess&) = delete;
    DesktopProcess& operator=(const DesktopProcess&) = delete;

    // Waits until the output holds `needle`; true when it did in time. The
    // bound is generous: on a busy machine the web process can lag the test
    // by tens of seconds.
    ::testing::AssertionResult wait_stdout(const std::string& needle, std::chrono::milliseconds timeout = std::chrono::seconds(90));
    ::testing::AssertionResult wait_stderr(const std::string& needle, std::chrono::milliseconds timeout = std::chrono::seconds(90));
    std::string stdout_text() const;
    std::string stderr_text() const;

    // Tells the page's probe that the view announced as `tag` has been
    // saved, so that it goes on at once (the probe's `shot` waits for it):
    // written into the program's settings, where the page reads it.
    void shot_saved(const std::string& tag);

    // The exit status once the process ended within `timeout`.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    std::filesystem::path home_, out_, err_;
    std::optional<int> status_;
};

// Runs the program to its end (a second start) and gives its exit status;
// its standard error is left in home/second-stderr.log.
std::optional<int> run_to_end(const std::filesystem::path& home, std::vector<std::string> args,
                              std::chrono::milliseconds timeout = std::chrono::seconds(20),
                              const std::map<std::string, std::string>& env = {});

}  // namespace desktoptest
