#pragma once
// A registrar on 127.0.0.1 that refuses every REGISTER: it only shows where
// the host under test listens, and keeps nothing waiting for an
// unregistration at exit.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace testsupport {

class SilentRegistrar {
public:
    SilentRegistrar() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);  // a host started later must not hold the port
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    ~SilentRegistrar() { release(); }
    SilentRegistrar(const SilentRegistrar&) = delete;
    SilentRegistrar& operator=(const SilentRegistrar&) = delete;
    std::uint16_t port() const { return port_; }
    // Lets go of the port, for a peer that is to call from the PBX's address.
    void release() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    // The UDP port in the Via of the first REGISTER; 0 when none came. The
    // REGISTER is refused, so that nothing waits for an unregistration at exit.
    std::uint16_t sender_port(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) return 0;
        char buf[4096];
        sockaddr_in from{};
        socklen_t from_len = sizeof from;
        const ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &from_len);
        if (n <= 0) return 0;
        const std::string text(buf, static_cast<std::size_t>(n));
        const auto via = text.find("SIP/2.0/UDP 127.0.0.1:");
        if (via == std::string::npos) return 0;
        std::string reply = "SIP/2.0 403 Forbidden\r\n";
        for (const char* name : {"Via:", "From:", "To:", "Call-ID:", "CSeq:"}) {
            const auto at = text.find(std::string("\r\n") + name);
            if (at == std::string::npos) continue;
            reply += text.substr(at + 2, text.find("\r\n", at + 2) - at) ;
        }
        reply += "Content-Length: 0\r\n\r\n";
        (void)::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), from_len);
        return static_cast<std::uint16_t>(std::stoi(text.substr(via + 22)));
    }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace testsupport
