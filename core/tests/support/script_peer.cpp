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

ScriptPeer::ScriptPeer(Handler handler) : handler_(std::move(handler)), fd_(bound_udp_socket(&port_)) {
    thread_ = std::thread([this] { serve(); });
}

ScriptPeer::~ScriptPeer() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    thread_.join();
    if (fd_ >= 0) ::close(fd_);
}

std::string ScriptPeer::address() const { return fmt::format("127.0.0.1:{}", port_); }

void ScriptPeer::set_handler(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

void ScriptPeer::send(const std::string& message, const sockaddr_in& to) {
    (void)::sendto(fd_, message.data(), message.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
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
        const std::string message(buf.data(), static_cast<std::size_t>(n));
        Handler handler;
        {
            std::lock_guard lock(mutex_);
            received_.push_back(message);
            handler = handler_;
        }
        cv_.notify_all();
        if (handler) handler(*this, message, from);
    }
}

}  // namespace testsupport
