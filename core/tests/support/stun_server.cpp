#include "support/stun_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>

#include <fmt/format.h>

namespace testsupport {

namespace {
constexpr std::uint32_t kMagicCookie = 0x2112A442;
}

int bound_udp_socket(std::uint16_t* port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        return -1;
    }
    *port = ntohs(addr.sin_port);
    return fd;
}

StunServer::StunServer(bool answers, std::string mapped_host, std::uint16_t port_shift)
    : answers_(answers), port_shift_(port_shift), fd_(bound_udp_socket(&port_)) {
    in_addr addr{};
    if (::inet_pton(AF_INET, mapped_host.c_str(), &addr) == 1) mapped_addr_ = ntohl(addr.s_addr);
    thread_ = std::thread([this] { serve(); });
}

StunServer::~StunServer() {
    stop_ = true;
    thread_.join();
    if (fd_ >= 0) ::close(fd_);
}

std::string StunServer::address() const { return fmt::format("127.0.0.1:{}", port_); }

std::vector<std::uint16_t> StunServer::request_ports() {
    std::lock_guard lock(mutex_);
    return ports_;
}

void StunServer::serve() {
    while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        std::array<std::uint8_t, 1500> req{};
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = ::recvfrom(fd_, req.data(), req.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
        // A Binding request: type 0x0001 and the magic cookie.
        if (n < 20 || req[0] != 0x00 || req[1] != 0x01) continue;
        std::uint32_t cookie;
        std::memcpy(&cookie, &req[4], 4);
        if (ntohl(cookie) != kMagicCookie) continue;
        {
            std::lock_guard lock(mutex_);
            ports_.push_back(ntohs(from.sin_port));
        }
        if (!answers_) continue;
        std::array<std::uint8_t, 32> resp{};
        resp[0] = 0x01;  // Binding success response
        resp[1] = 0x01;
        resp[3] = 12;  // one attribute of 4 + 8 bytes
        std::memcpy(&resp[4], &req[4], 16);  // cookie and transaction id
        resp[20] = 0x00;  // XOR-MAPPED-ADDRESS
        resp[21] = 0x20;
        resp[23] = 8;
        resp[25] = 0x01;  // IPv4
        const std::uint16_t xport = htons(static_cast<std::uint16_t>(ntohs(from.sin_port) + port_shift_) ^
                                          static_cast<std::uint16_t>(kMagicCookie >> 16));
        const std::uint32_t xaddr = htonl(mapped_addr_ ^ kMagicCookie);
        std::memcpy(&resp[26], &xport, 2);
        std::memcpy(&resp[28], &xaddr, 4);
        (void)::sendto(fd_, resp.data(), resp.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
}

}  // namespace testsupport
