#include "support/ringing_peer.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include "support/stun_server.h"

namespace testsupport {

namespace {

// The value of header `name` in `message`, empty when it has none.
std::string header(const std::string& message, const std::string& name) {
    const auto at = message.find("\r\n" + name + ":");
    if (at == std::string::npos) return {};
    const auto from = message.find_first_not_of(' ', at + 3 + name.size());
    return message.substr(from, message.find("\r\n", from) - from);
}

}  // namespace

RingingPeer::RingingPeer() : fd_(bound_udp_socket(&port_)) {
    thread_ = std::thread([this] { serve(); });
}

RingingPeer::~RingingPeer() {
    stop_ = true;
    thread_.join();
    if (fd_ >= 0) ::close(fd_);
}

std::string RingingPeer::uri() const { return fmt::format("sip:carol@127.0.0.1:{}", port_); }

void RingingPeer::reply(const std::string& request, const std::string& status, const sockaddr_in& to) {
    std::string to_header = header(request, "To");
    if (to_header.find(";tag=") == std::string::npos) to_header += ";tag=ringing";
    const std::string response = fmt::format(
        "SIP/2.0 {}\r\nVia: {}\r\nFrom: {}\r\nTo: {}\r\nCall-ID: {}\r\nCSeq: {}\r\nContent-Length: 0\r\n\r\n", status,
        header(request, "Via"), header(request, "From"), to_header, header(request, "Call-ID"), header(request, "CSeq"));
    (void)::sendto(fd_, response.data(), response.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

void RingingPeer::serve() {
    char buf[8192];
    while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        sockaddr_in from{};
        socklen_t from_len = sizeof from;
        const ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &from_len);
        if (n <= 0) continue;
        const std::string request(buf, static_cast<std::size_t>(n));
        if (request.rfind("INVITE ", 0) == 0) {
            invites_[header(request, "Call-ID")] = request;
            reply(request, "180 Ringing", from);
        } else if (request.rfind("CANCEL ", 0) == 0) {
            reply(request, "200 OK", from);
            const auto invite = invites_.find(header(request, "Call-ID"));
            if (invite != invites_.end()) reply(invite->second, "487 Request Terminated", from);
        }
    }
}

}  // namespace testsupport
