#pragma once
// A UDP socket bound to an address the test chooses: a peer that writes the
// PBX's address as its source (what a spoofer on the LAN can do without
// anything coming back) or one of many loopback addresses (127.0.x.y), as
// a sweep from a whole network would. It counts the calls its responses
// answer, by status code (a retransmission counts once).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <stdexcept>
#include <string>

namespace testsupport {

class BoundUdp {
public:
    // Port 0: one the system picks.
    BoundUdp(const std::string& ip, std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) throw std::runtime_error("no UDP socket");
        const int on = 1;
        (void)::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        if (::inet_pton(AF_INET, ip.c_str(), &a.sin_addr) != 1 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a)) {
            ::close(fd_);
            throw std::runtime_error("UDP socket not bound to " + ip);
        }
        socklen_t len = sizeof a;
        (void)::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~BoundUdp() { ::close(fd_); }
    BoundUdp(const BoundUdp&) = delete;
    BoundUdp& operator=(const BoundUdp&) = delete;

    std::uint16_t port() const { return port_; }

    void send(const std::string& message, std::uint16_t to_port) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(to_port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        (void)::sendto(fd_, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }

    // Reads what has come within `wait`.
    void drain(std::chrono::milliseconds wait) {
        const auto until = std::chrono::steady_clock::now() + wait;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return;
            char buf[8192];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) continue;
            const std::string m(buf, static_cast<std::size_t>(n));
            if (m.rfind("SIP/2.0 ", 0) != 0) continue;
            const std::size_t at = m.find("\r\nCall-ID: ");
            const std::size_t end = at == std::string::npos ? at : m.find("\r\n", at + 2);
            responses_[m.substr(8, 3)].insert(at == std::string::npos ? "" : m.substr(at, end - at));
        }
    }
    int responses(const std::string& code) const {
        auto it = responses_.find(code);
        return it == responses_.end() ? 0 : static_cast<int>(it->second.size());
    }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::map<std::string, std::set<std::string>> responses_;  // code: the Call-IDs it answered
};

}  // namespace testsupport
