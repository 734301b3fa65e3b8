/*
 * Spawns the headless host with both of its standard streams on pipes, writes JSON requests to it
 * one per line and reads JSON lines back. Incoming bytes gather in buffer_ and are cut into lines
 * by read_text_line(), which read_line() parses. A line that a waiting call does not want goes to
 * kept_, where wait_line() looks before it reads more, so answers and events may arrive in any
 * order. The raw text of every line also goes to kept_raw_. finish() ends the child by closing its
 * input, and the destructor kills one that was never reaped.
 */
#include "support/headless_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace testsupport {

std::string headless_binary() { return ORLENTIC_HEADLESS; }

HeadlessProcess::HeadlessProcess(Options options) {
    // Close-on-exec keeps the parent's pipe ends out of the child. If the child inherited the
    // write end of its own stdin, it would never see end of input and finish() would time out. The
    // adddup2 copies on 0 and 1 do not carry the flag.
    int in_pipe[2], out_pipe[2];
    if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    // The process id and the object's address keep apart the logs of hosts that share one
    // data_home.
    stderr_path_ = options.data_home / ("headless-stderr-" + std::to_string(::getpid()) + "-" +
                                        std::to_string(reinterpret_cast<std::uintptr_t>(this)) + ".log");
    // The directory has to exist before the spawn, because O_CREAT makes the log file but not its
    // parents.
    std::filesystem::create_directories(options.data_home);

    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        auto eq = kv.find('=');
        if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    // Later assignments win: the inherited environment first, then data_home, then options.env,
    // which can therefore replace even XDG_DATA_HOME.
    env["XDG_DATA_HOME"] = options.data_home.string();
    for (auto& [k, v] : options.env) env[k] = v;
    std::vector<std::string> env_strings;
    for (auto& [k, v] : env) env_strings.push_back(k + "=" + v);
    std::vector<char*> envp;
    // Pointers are taken only once env_strings is complete, since a further push_back could move
    // the strings and leave them dangling. The arguments below follow the same order.
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);

    std::vector<std::string> arg_strings{headless_binary()};
    for (auto& a : options.args) arg_strings.push_back(a);
    std::vector<char*> argv;
    for (auto& s : arg_strings) argv.push_back(s.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    // posix_spawn returns the error number instead of setting errno, hence strerror(rc).
    if (rc != 0) {
        ::close(in_pipe[1]);
        ::close(out_pipe[0]);
        throw std::runtime_error(std::string("posix_spawn failed: ") + std::strerror(rc));
    }
    stdin_fd_ = in_pipe[1];
    stdout_fd_ = out_pipe[0];
}

HeadlessProcess::~HeadlessProcess() {
    // A set exit_status_ means the child was already reaped, and its pid may by now belong to
    // another process, so it must not be signalled.
    if (!exit_status_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    if (stdin_fd_ >= 0) ::close(stdin_fd_);
    if (stdout_fd_ >= 0) ::close(stdout_fd_);
}

void HeadlessProcess::send_raw(const std::string& line) {
    std::string data = line + "\n";
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        ssize_t n = ::write(stdin_fd_, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("write to headless host failed");
        }
        // A pipe may take only part of a long request, so the loop goes on from the first
        // unwritten byte.
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

std::optional<nlohmann::json> HeadlessProcess::read_line(std::chrono::steady_clock::time_point deadline) {
    auto text = read_text_line(deadline);
    if (!text) return std::nullopt;
    // parse() throws on text that is not JSON, so a stray line on the host's stdout surfaces as an
    // exception here.
    return nlohmann::json::parse(*text);
}

std::optional<std::string> HeadlessProcess::read_text_line(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        // Buffered lines are served before the deadline is looked at, so a line already read is
        // returned even when time is up. One read may bring several lines; the rest wait in
        // buffer_.
        auto nl = buffer_.find('\n');
        if (nl != std::string::npos) {
            std::string line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            kept_raw_.push_back(line);
            ++lines_read_;
            return line;
        }
        // Recomputed on every pass, so interrupted calls and partial lines do not stretch the
        // total wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd pfd{stdout_fd_, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        char chunk[65536];
        const ssize_t n = ::read(stdout_fd_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        // End of output gives the same nullopt as a timeout, and an unfinished last line stays in
        // buffer_.
        if (n <= 0) return std::nullopt;
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

nlohmann::json HeadlessProcess::request(const std::string& cmd, const nlohmann::json& args,
                                        std::chrono::milliseconds timeout) {
    const long id = next_id_++;
    send_raw(nlohmann::json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump());
    // Events that arrive ahead of the answer are put in kept_ by wait_line(), so a later
    // wait_event() still finds them.
    auto answer = wait_line([id](const nlohmann::json& l) { return l.contains("id") && l["id"] == id; }, timeout);
    if (!answer) throw std::runtime_error("no answer to " + cmd + "; stderr:\n" + stderr_text());
    return *answer;
}

std::string HeadlessProcess::request_raw(const std::string& cmd, const nlohmann::json& args,
                                         std::chrono::milliseconds timeout) {
    const long id = next_id_++;
    send_raw(nlohmann::json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump());
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (auto text = read_text_line(deadline)) {
        // Parsed only to compare the id; the caller gets the untouched text, because dumping the
        // parsed value again could change member order.
        auto line = nlohmann::json::parse(*text);
        if (line.contains("id") && line["id"] == id) return *text;
        kept_.push_back(std::move(line));
    }
    throw std::runtime_error("no answer to " + cmd + "; stderr:\n" + stderr_text());
}

std::optional<nlohmann::json> HeadlessProcess::wait_event(const std::string& name, std::chrono::milliseconds timeout) {
    return wait_line([&](const nlohmann::json& l) { return l.contains("event") && l["event"] == name; }, timeout);
}

std::optional<std::string> HeadlessProcess::wait_event_text(const std::string& name,
                                                            std::chrono::milliseconds timeout) {
    if (!wait_event(name, timeout)) return std::nullopt;
    const std::string prefix = nlohmann::json{{"event", name}}.dump();
    // Drops the closing brace to build the text such a line starts with: for "ready" that is
    // {"event":"ready","payload": and the line must have its members in exactly this order.
    const std::string head = prefix.substr(0, prefix.size() - 1) + ",\"payload\":";
    for (auto it = kept_raw_.begin(); it != kept_raw_.end(); ++it) {
        if (it->rfind(head, 0) != 0) continue;
        // The extra 1 leaves out the line's own closing brace, so
        // {"event":"ready","payload":{"a":1}} yields {"a":1}.
        std::string payload = it->substr(head.size(), it->size() - head.size() - 1);
        kept_raw_.erase(it);
        return payload;
    }
    return std::nullopt;
}

int HeadlessProcess::finish(std::chrono::milliseconds timeout) {
    // A child can be reaped only once, so repeated calls answer from the stored status.
    if (exit_status_) return *exit_status_;
    if (stdin_fd_ >= 0) {
        ::close(stdin_fd_);
        // Marks the descriptor as gone so that the destructor does not close it a second time.
        stdin_fd_ = -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            // Death by a signal is reported the way a shell does it: signal 9 gives 137.
            exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return *exit_status_;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            // Storing -1 records that the child was killed and reaped here, which keeps the
            // destructor from signalling its pid.
            exit_status_ = -1;
            return -1;
        }
        // Keep draining output so the child never blocks on a full pipe.
        if (auto line = read_line(std::chrono::steady_clock::now() + std::chrono::milliseconds(20)))
            kept_.push_back(std::move(*line));
    }
}

std::string HeadlessProcess::stderr_text() const {
    // Read afresh on each call, so it also works while the host is still running and shows what it
    // has written so far.
    std::ifstream in(stderr_path_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace testsupport
