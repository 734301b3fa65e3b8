#pragma once
// Drives build/bin/orlentic-headless as a child process over its line
// protocol, the way a user interface or a tool would.

#include <sys/types.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace testsupport {

class HeadlessProcess {
public:
    struct Options {
        std::filesystem::path data_home;              // becomes XDG_DATA_HOME
        std::vector<std::string> args;                // extra command-line options
        std::map<std::string, std::string> env;       // extra or replaced variables
    };

    explicit HeadlessProcess(Options options);
    ~HeadlessProcess();
    HeadlessProcess(const HeadlessProcess&) = delete;
    HeadlessProcess& operator=(const HeadlessProcess&) = delete;

    // Sends one request and waits for the answer line with its id; lines
    // that are events or notifications are kept for wait_line().
    nlohmann::json request(const std::string& cmd, const nlohmann::json& args = nlohmann::json::object(),
                           std::chrono::milliseconds timeout = std::chrono::seconds(30));
    void send_raw(const std::string& line);
    // Like request(), but answers the answer line's text exactly as the host
    // wrote it, for checks of member order and bytes.
    std::string request_raw(const std::string& cmd, const nlohmann::json& args = nlohmann::json::object(),
                            std::chrono::milliseconds timeout = std::chrono::seconds(30));

    // The next kept or arriving line that satisfies `match`, or nullopt.
    template <class Match>
    std::optional<nlohmann::json> wait_line(Match match, std::chrono::milliseconds timeout);
    std::optional<nlohmann::json> wait_event(const std::string& name,
                                             std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // The event's payload exactly as the host wrote it, for checks of key order.
    std::optional<std::string> wait_event_text(const std::string& name,
                                               std::chrono::milliseconds timeout = std::chrono::seconds(30));

    // Closes standard input (end of input) and waits for the exit status.
    int finish(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    std::string stderr_text() const;
    pid_t pid() const { return pid_; }
    // Lines taken from the host's output so far.
    std::size_t lines_read() const { return lines_read_; }

private:
    std::optional<nlohmann::json> read_line(std::chrono::steady_clock::time_point deadline);
    std::optional<std::string> read_text_line(std::chrono::steady_clock::time_point deadline);

    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    int stdout_fd_ = -1;
    std::filesystem::path stderr_path_;
    std::string buffer_;
    std::deque<nlohmann::json> kept_;
    std::deque<std::string> kept_raw_;  // the text of each line read, in order
    long next_id_ = 1;
    std::size_t lines_read_ = 0;
    std::optional<int> exit_status_;
};

template <class Match>
std::optional<nlohmann::json> HeadlessProcess::wait_line(Match match, std::chrono::milliseconds timeout) {
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
        if (match(*it)) {
            nlohmann::json found = *it;
            kept_.erase(it);
            return found;
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (auto line = read_line(deadline)) {
        if (match(*line)) return line;
        kept_.push_back(std::move(*line));
    }
    return std::nullopt;
}

// The path of the headless host built beside the tests.
std::string headless_binary();

}  // namespace testsupport
