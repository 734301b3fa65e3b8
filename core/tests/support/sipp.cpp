#include "support/sipp.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/kamailio.h"

extern char** environ;

namespace testsupport {

namespace {

std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The inodes of the sockets process `pid` holds open.
std::set<std::string> socket_inodes(pid_t pid) {
    std::set<std::string> inodes;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
        if (!ec && target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
    }
    return inodes;
}

// Whether one of `inodes` is bound to local `port` in the kernel's table
// `table` (/proc/net/udp or /proc/net/tcp). Reading the table, unlike a
// trial bind, never takes the port from under the process starting on it.
bool table_has_port(const char* table, std::uint16_t port, const std::set<std::string>& inodes) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the column names
    char wanted[8];
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        if (local.size() >= 5 && local.compare(local.size() - 5, 5, wanted) == 0 && inodes.count(inode)) return true;
    }
    return false;
}

bool holds_port(pid_t pid, std::uint16_t port) {
    const std::set<std::string> inodes = socket_inodes(pid);
    return table_has_port("/proc/net/udp", port, inodes) || table_has_port("/proc/net/tcp", port, inodes);
}

}  // namespace

Sipp::Sipp(const std::string& scenario_xml, Transport transport, const std::string& remote,
           const std::vector<std::string>& extra) {
    {
        std::ofstream out(dir_ / "scenario.xml");
        out << scenario_xml;
    }
    // sipp takes its ports as numbers: ports free a moment ago may be taken
    // by the time it binds them, so a run that fails to bind is started
    // again on others.
    for (int attempt = 1;; ++attempt) {
        // The probes hold no port, so each one can hand back a port an
        // earlier one chose: sipp would then collide with itself.
        port_ = free_port();
        do media_port_ = free_port_run(4);
        while (port_ >= media_port_ && port_ < media_port_ + 4);
        std::uint16_t control_port = 0;
        do control_port = free_port();
        while (control_port == port_ || (control_port >= media_port_ && control_port < media_port_ + 4));
        std::vector<std::string> args = {"sipp"};
        if (!remote.empty()) args.push_back(remote);
        for (const std::string& a :
             {std::string("-sf"), (dir_ / "scenario.xml").string(), std::string("-i"), std::string("127.0.0.1"),
              std::string("-p"), std::to_string(port_), std::string("-mp"), std::to_string(media_port_),
              std::string("-cp"), std::to_string(control_port), std::string("-t"),
              std::string(transport == Transport::Tcp ? "t1" : "u1"), std::string("-m"), std::string("1"),
              std::string("-timeout"), std::string("15s"), std::string("-timeout_error"), std::string("-nostdin"),
              std::string("-trace_msg"), std::string("-message_file"), (dir_ / "messages.log").string(),
              std::string("-trace_err"), std::string("-error_file"), (dir_ / "errors.log").string()})
            args.push_back(a);
        for (const auto& a : extra) args.push_back(a);
        if (spawn(args) || attempt == 5) return;
    }
}

// Starts sipp; false when it ended at once because a port it was given was taken.
bool Sipp::spawn(std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string out_path = (dir_ / "stdout.log").string();
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    status_ = -1;
    const int err = posix_spawnp(&pid_, "sipp", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) throw std::runtime_error("sipp did not start");
    // sipp binds its SIP port before its media ports, and a media port it
    // cannot bind ends it: it is ready once both are taken and it still runs.
    for (int i = 0; i < 250; ++i) {
        if (holds_port(pid_, port_) && holds_port(pid_, media_port_) && wait(std::chrono::milliseconds(0)) < 0) return true;
        if (status_ >= 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (status_ < 0) return true;  // slow to start: its own time-outs judge it
    return read_all(dir_ / "stdout.log").find("in use") == std::string::npos;
}

Sipp::~Sipp() {
    if (pid_ > 0 && status_ < 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

int Sipp::wait(std::chrono::milliseconds timeout) {
    if (status_ >= 0) return status_;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        int raw = 0;
        const pid_t r = ::waitpid(pid_, &raw, WNOHANG);
        if (r == pid_) {
            status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128;
            return status_;
        }
        if (std::chrono::steady_clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string Sipp::messages() const {
    return read_all(dir_ / "messages.log") + read_all(dir_ / "errors.log") + read_all(dir_ / "stdout.log");
}

}  // namespace testsupport
