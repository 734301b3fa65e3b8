#include "support/script_peer.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "support/stun_server.h"
#include "support/wait.h"

namespace testsupport {

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return to;
}

namespace {

// A listening TCP socket on 127.0.0.1, on a port the system picks.
int listening_tcp_socket(std::uint16_t* port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in addr = loopback(0);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        return -1;
    }
    *port = ntohs(addr.sin_port);
    return fd;
}

bool same_address(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

void write_all(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

}  // namespace

ScriptPeer::ScriptPeer(Handler handler, Transport transport)
    : handler_(std::move(handler)),
      transport_(transport),
      fd_(transport == Transport::Udp ? bound_udp_socket(&port_) : listening_tcp_socket(&port_)) {
    thread_ = std::thread([this] { transport_ == Transport::Udp ? serve() : serve_tcp(); });
}

ScriptPeer::~ScriptPeer() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    thread_.join();
    if (fd_ >= 0) ::close(fd_);
    for (const auto& c : connections_) ::close(c.fd);
}

std::string ScriptPeer::address() const { return fmt::format("127.0.0.1:{}", port_); }

std::string ScriptPeer::uri_param() const { return transport_ == Transport::Tcp ? ";transport=tcp" : ""; }

void ScriptPeer::set_handler(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

void ScriptPeer::send(const std::string& message, const sockaddr_in& to) {
    if (transport_ == Transport::Udp) {
        (void)::sendto(fd_, message.data(), message.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        return;
    }
    std::lock_guard lock(connections_mutex_);
    for (const auto& c : connections_)
        if (same_address(c.peer, to)) {
            write_all(c.fd, message);
            return;
        }
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return;
    }
    connections_.push_back(Connection{fd, to, {}});
    write_all(fd, message);
}

std::string ScriptPeer::header(const std::string& message, const std::string& name) {
    std::string lower_message = message;
    std::string lower_name = name;
    for (auto* s : {&lower_message, &lower_name})
        for (char& c : *s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto at = lower_message.find("\r\n" + lower_name + ":");
    if (at == std::string::npos) return {};
    const auto from = message.find_first_not_of(' ', at + 3 + name.size());
    return message.substr(from, message.find("\r\n", from) - from);
}

std::string ScriptPeer::sdp(std::uint16_t media_port, const std::string& direction) {
    return fmt::format(
        "v=0\r\no=peer 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
        "m=audio {} RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na={}\r\n",
        media_port, direction);
}

void ScriptPeer::reply(const std::string& request, const std::string& status, const sockaddr_in& to,
                       const std::string& extra, const std::string& body) {
    std::string to_header = header(request, "To");
    if (to_header.find(";tag=") == std::string::npos) to_header += ";tag=peer" + std::to_string(port_);
    std::string vias;
    for (std::size_t at = request.find("\r\nVia:"); at != std::string::npos; at = request.find("\r\nVia:", at + 2)) {
        const auto end = request.find("\r\n", at + 2);
        vias += request.substr(at + 2, end - at - 2) + "\r\n";
    }
    const std::string response =
        fmt::format("SIP/2.0 {}\r\n{}From: {}\r\nTo: {}\r\nCall-ID: {}\r\nCSeq: {}\r\n{}{}Content-Length: {}\r\n\r\n{}",
                    status, vias, header(request, "From"), to_header, header(request, "Call-ID"),
                    header(request, "CSeq"), extra, body.empty() ? "" : "Content-Type: application/sdp\r\n",
                    body.size(), body);
    send(response, to);
}

std::vector<std::string> ScriptPeer::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

bool ScriptPeer::saw_credentials() const {
    for (const auto& m : received())
        if (!header(m, "Authorization").empty() || !header(m, "Proxy-Authorization").empty()) return true;
    return false;
}

::testing::AssertionResult ScriptPeer::wait_for(const std::string& start, std::size_t count,
                                                std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return wait_until(std::to_string(count) + " message(s) starting \"" + start + "\"", timeout, lock, cv_, [&] {
        return static_cast<std::size_t>(std::count_if(received_.begin(), received_.end(), [&](const std::string& m) {
                   return m.rfind(start, 0) == 0;
               })) >= count;
    });
}

void ScriptPeer::deliver(const std::string& message, const sockaddr_in& from) {
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        received_.push_back(message);
        handler = handler_;
    }
    cv_.notify_all();
    if (handler) handler(*this, message, from);
}

std::vector<std::string> ScriptPeer::take_messages(std::string& buffer) {
    std::vector<std::string> out;
    for (;;) {
        std::size_t blanks = 0;
        while (buffer.compare(blanks, 2, "\r\n") == 0) blanks += 2;  // keep-alive blank lines
        buffer.erase(0, blanks);
        const std::size_t head_end = buffer.find("\r\n\r\n");
        if (head_end == std::string::npos) return out;
        const std::string length = header(buffer.substr(0, head_end + 2), "Content-Length");
        const std::size_t whole = head_end + 4 + (length.empty() ? 0 : std::stoul(length));
        if (buffer.size() < whole) return out;
        out.push_back(buffer.substr(0, whole));
        buffer.erase(0, whole);
    }
}

void ScriptPeer::serve_tcp() {
    std::string buf(65536, '\0');
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stop_) return;
        }
        std::vector<pollfd> polled{{fd_, POLLIN, 0}};
        {
            std::lock_guard lock(connections_mutex_);
            for (const auto& c : connections_) polled.push_back({c.fd, POLLIN, 0});
        }
        if (::poll(polled.data(), polled.size(), 20) <= 0) continue;
        if (polled[0].revents & POLLIN) {
            Connection c;
            socklen_t len = sizeof c.peer;
            c.fd = ::accept(fd_, reinterpret_cast<sockaddr*>(&c.peer), &len);
            if (c.fd >= 0) {
                std::lock_guard lock(connections_mutex_);
                connections_.push_back(std::move(c));
            }
        }
        for (std::size_t i = 1; i < polled.size(); ++i) {
            if (!polled[i].revents) continue;
            std::vector<std::string> messages;
            sockaddr_in from{};
            {
                std::lock_guard lock(connections_mutex_);
                auto it = std::find_if(connections_.begin(), connections_.end(),
                                       [&](const Connection& c) { return c.fd == polled[i].fd; });
                if (it == connections_.end()) continue;
                const ssize_t n = ::recv(it->fd, buf.data(), buf.size(), 0);
                if (n <= 0) {
                    ::close(it->fd);
                    connections_.erase(it);
                    continue;
                }
                it->pending.append(buf.data(), static_cast<std::size_t>(n));
                messages = take_messages(it->pending);
                from = it->peer;
            }
            for (const auto& m : messages) deliver(m, from);
        }
    }
}

void ScriptPeer::serve() {
    std::string buf(65536, '\0');
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stop_) return;
        }
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        sockaddr_in from{};
        socklen_t from_len = sizeof from;
        const ssize_t n = ::recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &from_len);
        if (n <= 4) continue;  // keep-alive blank lines
        deliver(std::string(buf.data(), static_cast<std::size_t>(n)), from);
    }
}

std::string invite_to_us(std::uint16_t our_port, std::uint16_t peer_port, const std::string& user, int n,
                         const std::string& contact) {
    const std::string body = ScriptPeer::sdp(static_cast<std::uint16_t>(40000 + 2 * n));
    return fmt::format(
        "INVITE sip:{0}@127.0.0.1:{1} SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:{2};branch=z9hG4bKin{3}x{2}\r\n"
        "From: <sip:2001@127.0.0.1:{2}>;tag=from{3}\r\nTo: <sip:{0}@127.0.0.1:{1}>\r\nCall-ID: in{3}-{2}@peer\r\n"
        "CSeq: 1 INVITE\r\nContact: {4}\r\nMax-Forwards: 70\r\nContent-Type: application/sdp\r\n"
        "Content-Length: {5}\r\n\r\n{6}",
        user, our_port, peer_port, n, contact.empty() ? fmt::format("<sip:2001@127.0.0.1:{}>", peer_port) : contact,
        body.size(), body);
}

void acks_final_responses(ScriptPeer& peer, const std::string& m, const sockaddr_in& from) {
    if (m.rfind("SIP/2.0 ", 0) != 0 || m.rfind("SIP/2.0 1", 0) == 0) return;
    const std::string cseq = ScriptPeer::header(m, "CSeq");
    if (cseq.substr(cseq.find(' ') + 1) != "INVITE") return;
    peer.send(fmt::format("ACK sip:alice@127.0.0.1 SIP/2.0\r\nVia: {}\r\nFrom: {}\r\nTo: {}\r\nCall-ID: {}\r\n"
                          "CSeq: {} ACK\r\nContent-Length: 0\r\n\r\n",
                          ScriptPeer::header(m, "Via"), ScriptPeer::header(m, "From"), ScriptPeer::header(m, "To"),
                          ScriptPeer::header(m, "Call-ID"), std::stoul(cseq)),
              from);
}

}  // namespace testsupport
