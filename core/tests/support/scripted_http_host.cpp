#include "support/scripted_http_host.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "support/temp_dir.h"

namespace testsupport {
namespace {

struct TestCa {
    TempDir dir;
    std::string ca_file;
    std::string server_cert;
    std::string server_key;
};

// A CA and a server certificate for 127.0.0.1 and localhost, made with the
// openssl tool.
const TestCa& test_ca() {
    static const TestCa* ca = [] {
        auto* made = new TestCa;
        const auto d = made->dir.path().string();
        made->ca_file = d + "/ca.pem";
        made->server_cert = d + "/server.pem";
        made->server_key = d + "/server.key";
        const std::string script =
            "cd '" + d + "' && "
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem "
            "-days 2 -subj '/CN=Orlentic Test CA' >/dev/null 2>&1 && "
            "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key -out server.csr "
            "-subj '/CN=127.0.0.1' >/dev/null 2>&1 && "
            "printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\n' > ext.cnf && "
            "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
            "-extfile ext.cnf >/dev/null 2>&1";
        if (std::system(script.c_str()) != 0) throw std::runtime_error("test CA: openssl failed");
        return made;
    }();
    return *ca;
}

// Reads and writes one connection, in the clear or over TLS.
class Connection {
public:
    Connection(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
    ~Connection() {
        if (ssl_) {
            if (!aborted_) SSL_shutdown(ssl_);
            SSL_free(ssl_);
        }
        ::close(fd_);
    }

    // Closes without TLS's close_notify, before the announced length: the
    // peer sees the connection lost, not ended. (A reset would also throw
    // away what the peer has not read yet.)
    void abort() { aborted_ = true; }

    long read(char* buffer, int size) {
        if (ssl_) return SSL_read(ssl_, buffer, size);
        return ::read(fd_, buffer, static_cast<std::size_t>(size));
    }
    bool write(const std::string& data) {
        std::size_t done = 0;
        while (done < data.size()) {
            const long n = ssl_ ? SSL_write(ssl_, data.data() + done, static_cast<int>(data.size() - done))
                                : ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    int fd() const { return fd_; }

private:
    int fd_;
    SSL* ssl_;
    bool aborted_ = false;
};

ReceivedRequest parse_request(const std::string& head) {
    ReceivedRequest request;
    const std::size_t line_end = head.find("\r\n");
    const std::string start = head.substr(0, line_end);
    request.method = start.substr(0, start.find(' '));
    request.target = start.substr(start.find(' ') + 1, start.rfind(' ') - start.find(' ') - 1);
    std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
        std::size_t next = head.find("\r\n", pos);
        if (next == std::string::npos) next = head.size();
        const std::string line = head.substr(pos, next - pos);
        if (auto colon = line.find(':'); colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            std::transform(name.begin(), name.end(), name.begin(), ::tolower);
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            request.headers[name] = value;
        }
        pos = next + 2;
    }
    return request;
}

}  // namespace

const std::string& test_ca_file() { return test_ca().ca_file; }

HostReply HostReply::json(std::string body, int status) {
    HostReply reply;
    reply.status = status;
    reply.headers.emplace_back("Content-Type", "application/json");
    reply.body = std::move(body);
    return reply;
}

HostReply HostReply::redirect(std::string location, int status) {
    HostReply reply;
    reply.status = status;
    reply.headers.emplace_back("Location", std::move(location));
    return reply;
}

ScriptedHttpHost::ScriptedHttpHost(Scheme scheme) : scheme_(scheme) {
    // A client that hangs up mid-reply must not end the test process.
    std::signal(SIGPIPE, SIG_IGN);
    if (scheme_ == Scheme::Https) {
        const TestCa& ca = test_ca();
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        if (!ctx || SSL_CTX_use_certificate_file(ctx, ca.server_cert.c_str(), SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx, ca.server_key.c_str(), SSL_FILETYPE_PEM) != 1)
            throw std::runtime_error("scripted host: TLS set-up failed");
        tls_ = ctx;
    }
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 16) != 0)
        throw std::runtime_error("scripted host: bind failed");
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    if (::pipe(stop_pipe_) != 0) throw std::runtime_error("pipe failed");
    thread_ = std::thread([this] { serve(); });
}

ScriptedHttpHost::~ScriptedHttpHost() {
    (void)!::write(stop_pipe_[1], "x", 1);
    thread_.join();
    for (auto& connection : connections_) connection.join();
    ::close(listen_fd_);
    ::close(stop_pipe_[0]);
    ::close(stop_pipe_[1]);
    if (tls_) SSL_CTX_free(static_cast<SSL_CTX*>(tls_));
}

void ScriptedHttpHost::route(const std::string& path, HostReply reply) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(reply);
}

std::string ScriptedHttpHost::url(const std::string& path) const {
    return std::string(scheme_ == Scheme::Https ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<ReceivedRequest> ScriptedHttpHost::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<ReceivedRequest> ScriptedHttpHost::wait_requests(std::size_t count, int timeout_ms) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return requests_.size() >= count; });
    return requests_;
}

void ScriptedHttpHost::serve() {
    for (;;) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents) return;
        if (fds[0].revents) {
            const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) connections_.emplace_back([this, client] { handle(client); });
        }
    }
}

void ScriptedHttpHost::handle(int client) {
    // Nothing in a test waits longer than this for a peer.
    timeval timeout{10, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    SSL* ssl = nullptr;
    if (tls_) {
        ssl = SSL_new(static_cast<SSL_CTX*>(tls_));
        SSL_set_fd(ssl, client);
        if (SSL_accept(ssl) != 1) {
            SSL_free(ssl);
            ::close(client);
            return;
        }
    }
    Connection connection(client, ssl);

    std::string data;
    char buffer[4096];
    std::size_t header_end = std::string::npos;
    while (header_end == std::string::npos) {
        const long n = connection.read(buffer, sizeof buffer);
        if (n <= 0) return;
        data.append(buffer, static_cast<std::size_t>(n));
        header_end = data.find("\r\n\r\n");
    }
    ReceivedRequest request = parse_request(data.substr(0, header_end));
    const std::string path = request.target.substr(0, request.target.find('?'));
    HostReply reply;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        if (auto it = routes_.find(path); it != routes_.end()) reply = it->second;
        else reply = HostReply::json("{\"error\":\"not found\"}", 404);
    }
    arrived_.notify_all();

    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " Scripted\r\nConnection: close\r\n";
    for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
    if (reply.content_length) head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    head += "\r\n";
    if (!connection.write(head)) return;

    std::size_t sent = 0;
    std::size_t piece_index = 0;
    while (sent < reply.body.size()) {
        const std::size_t size = piece_index < reply.pieces.size() ? reply.pieces[piece_index]
                                                                   : reply.body.size() - sent;
        if (!connection.write(reply.body.substr(sent, size))) return;
        sent += size;
        if (piece_index++ == 0) {
            if (reply.drop_after_first_piece) {
                connection.abort();
                return;
            }
            if (reply.stall_after_first_piece) {
                pollfd stop{stop_pipe_[0], POLLIN, 0};
                ::poll(&stop, 1, -1);
                return;
            }
        }
        if (sent < reply.body.size() && reply.pause.count() > 0) {
            pollfd stop{stop_pipe_[0], POLLIN, 0};
            if (::poll(&stop, 1, static_cast<int>(reply.pause.count())) > 0) return;
        }
    }
}

}  // namespace testsupport
