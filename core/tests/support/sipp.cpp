#include "support/sipp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "support/kamailio.h"
#include "support/socket_table.h"
#include "support/wait.h"

extern char** environ;

namespace testsupport {

namespace {

std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

SippPorts free_sipp_ports() {
    SippPorts ports;
    // The probes hold no port, so each one can hand back a port an earlier
    // one chose: sipp would then collide with itself.
    ports.sip = free_port();
    do ports.media = free_port_run(4);
    while (ports.sip >= ports.media && ports.sip < ports.media + 4);
    do ports.control = free_port();
    while (ports.control == ports.sip || (ports.control >= ports.media && ports.control < ports.media + 4));
    return ports;
}

bool sipp_ready(pid_t pid, const SippPorts& ports) {
    // sipp binds its SIP port, then its media ports, then its control port;
    // a port it cannot bind ends it, so it is ready only once it holds all.
    return holds_port(pid, ports.sip) && holds_port(pid, ports.media) &&
           (ports.control == 0 || holds_port(pid, ports.control));
}

Sipp::Sipp(const std::string& scenario_xml, Transport transport, const std::string& remote,
           const std::vector<std::string>& extra) {
    {
        std::ofstream out(dir_ / "scenario.xml");
        out << scenario_xml;
    }
    // sipp takes its ports as numbers: ports free a moment ago may be taken
    // by the time it binds them, so a run that fails to bind is started
    // again on others.
    std::vector<std::string> rest;
    std::uint16_t chosen_port = 0;
    for (std::size_t i = 0; i < extra.size(); ++i) {
        if (extra[i] == "-p" && i + 1 < extra.size()) chosen_port = static_cast<std::uint16_t>(std::stoi(extra[++i]));
        else rest.push_back(extra[i]);
    }
    for (int attempt = 1;; ++attempt) {
        SippPorts ports = free_sipp_ports();
        if (chosen_port != 0) {
            ports.sip = chosen_port;
            while (ports.control == chosen_port) ports.control = free_port();
            while (chosen_port >= ports.media && chosen_port < ports.media + 4) ports.media = free_port_run(4);
        }
        port_ = ports.sip;
        media_port_ = ports.media;
        const std::uint16_t control_port = ports.control;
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
        for (const auto& a : rest) args.push_back(a);
        if (spawn(args, ports) || attempt == 5) return;
    }
}

// Starts sipp; false when it ended at once because a port it was given was taken.
bool Sipp::spawn(std::vector<std::string>& args, const SippPorts& ports) {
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
    // Ready once it holds its ports and still runs; a loaded machine can
    // take seconds to start it.
    // A taken control port does not end sipp: it runs on without it, never
    // holds all its ports, and its scenario's time-out would run out while
    // we waited. Either way a port in use means starting again on others.
    bool ready = false;
    bool taken = false;
    (void)wait_until("sipp to hold its ports", std::chrono::seconds(30), [&] {
        ready = sipp_ready(pid_, ports) && wait(std::chrono::milliseconds(0)) < 0;
        taken = !ready && read_all(dir_ / "stdout.log").find("in use") != std::string::npos;
        return ready || taken || status_ >= 0;
    }, std::chrono::milliseconds(20));
    if (ready) return true;
    if (taken) {
        if (status_ < 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            status_ = 128;
        }
        return false;
    }
    return status_ < 0;  // slow to start: its own time-outs judge it
}

Sipp::~Sipp() {
    if (pid_ > 0 && status_ < 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

int Sipp::wait(std::chrono::milliseconds timeout) {
    if (status_ >= 0) return status_;
    const bool ended = wait_until("sipp to end", timeout, [&] {
        int raw = 0;
        if (::waitpid(pid_, &raw, WNOHANG) != pid_) return false;
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128;
        return true;
    }, std::chrono::milliseconds(20));
    return ended ? status_ : -1;
}

std::string Sipp::messages() const {
    return read_all(dir_ / "messages.log") + read_all(dir_ / "errors.log") + read_all(dir_ / "stdout.log");
}

void send_cue(const Sipp& sipp, const std::string& call_id) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) throw std::runtime_error("no socket for the cue");
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(sipp.port());
    const std::string info = fmt::format(
        "INFO sip:cue@127.0.0.1:{0} SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:9;branch=z9hG4bKcue\r\n"
        "From: <sip:cue@127.0.0.1>;tag=cue\r\nTo: <sip:cue@127.0.0.1:{0}>\r\nCall-ID: {1}\r\nCSeq: 1 INFO\r\n"
        "Max-Forwards: 70\r\nContent-Length: 0\r\n\r\n",
        sipp.port(), call_id);
    const ssize_t sent = ::sendto(fd, info.data(), info.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    ::close(fd);
    if (sent != static_cast<ssize_t>(info.size())) throw std::runtime_error("the cue was not sent");
}

}  // namespace testsupport
