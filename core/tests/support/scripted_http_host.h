#pragma once
// A loopback HTTP or HTTPS server with scripted replies, standing in for
// the servers the program downloads from: provisioning document hosts, the
// slug service, contact-list hosts, the update service. It answers each
// path with its script (status, headers, a body sent in pieces with pauses,
// a stall, a dropped connection) and records every request. HTTPS uses a
// certificate of a test CA made for the test process (test_ca_file()).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/http_receiver.h"

namespace testsupport {

// Named apart from loopback_http_server.h's ScriptedReply: both live in
// one test program, and one name with two layouts breaks it.
struct HostReply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Without a length the body ends when the connection closes.
    bool content_length = true;
    // The body goes out in pieces of these sizes (the rest in one last
    // piece), with `pause` between them.
    std::vector<std::size_t> pieces;
    std::chrono::milliseconds pause{0};
    // After the first piece nothing more is sent until the host stops.
    bool stall_after_first_piece = false;
    // After the first piece the connection is closed.
    bool drop_after_first_piece = false;

    static HostReply json(std::string body, int status = 200);
    static HostReply redirect(std::string location, int status = 302);
};

class ScriptedHttpHost {
public:
    enum class Scheme { Http, Https };

    explicit ScriptedHttpHost(Scheme scheme = Scheme::Http);
    ~ScriptedHttpHost();
    ScriptedHttpHost(const ScriptedHttpHost&) = delete;
    ScriptedHttpHost& operator=(const ScriptedHttpHost&) = delete;

    // The reply for a request path (the target without its query). Paths
    // without a script answer 404.
    void route(const std::string& path, HostReply reply);

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port><path>" (or https).
    std::string url(const std::string& path = "/") const;

    std::vector<ReceivedRequest> requests() const;
    std::vector<ReceivedRequest> wait_requests(std::size_t count, int timeout_ms = 10000);

private:
    void serve();
    void handle(int client);

    Scheme scheme_;
    void* tls_ = nullptr;  // SSL_CTX*
    int listen_fd_ = -1;
    int stop_pipe_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::map<std::string, HostReply> routes_;
    std::vector<ReceivedRequest> requests_;
    std::vector<std::thread> connections_;
    std::thread thread_;
};

// The PEM file of the test CA that signs the HTTPS host's certificate (for
// 127.0.0.1 and localhost); made once per test process.
const std::string& test_ca_file();

}  // namespace testsupport
