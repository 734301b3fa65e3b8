#include "support/loopback_dns.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <vector>

#include <fmt/format.h>

#include "support/stun_server.h"

namespace testsupport {

LoopbackDns::LoopbackDns(std::map<std::string, std::string> names)
    : names_(std::move(names)), fd_(bound_udp_socket(&port_)) {
    for (const auto& [name, ip] : names_) asked_[name] = 0;
    thread_ = std::thread([this] { serve(); });
}

LoopbackDns::~LoopbackDns() {
    stop_ = true;
    thread_.join();
    if (fd_ >= 0) ::close(fd_);
}

std::string LoopbackDns::address() const { return fmt::format("127.0.0.1:{}", port_); }

int LoopbackDns::asked(const std::string& name) const {
    auto it = asked_.find(name);
    return it == asked_.end() ? 0 : it->second.load();
}

void LoopbackDns::serve() {
    std::vector<std::uint8_t> buf(1500);
    while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        sockaddr_in from{};
        socklen_t from_len = sizeof from;
        const ssize_t n = ::recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &from_len);
        if (n < 17) continue;
        // The question's name, label by label.
        std::size_t at = 12;
        std::string name;
        while (at < static_cast<std::size_t>(n) && buf[at] != 0) {
            const std::size_t len = buf[at];
            if (at + 1 + len >= static_cast<std::size_t>(n)) break;
            if (!name.empty()) name += '.';
            for (std::size_t i = 0; i < len; ++i)
                name += static_cast<char>(std::tolower(buf[at + 1 + i]));
            at += 1 + len;
        }
        const std::size_t question_end = at + 5;  // the zero label, type, class
        if (question_end > static_cast<std::size_t>(n)) continue;
        const unsigned type = (buf[at + 1] << 8) | buf[at + 2];
        if (auto it = asked_.find(name); it != asked_.end()) ++it->second;

        std::vector<std::uint8_t> out(buf.begin(), buf.begin() + static_cast<long>(question_end));
        out[2] = 0x81;  // a response, recursion desired
        out[3] = 0x80;  // recursion available, no error
        out[6] = out[7] = out[8] = out[9] = out[10] = out[11] = 0;
        const auto known = names_.find(name);
        in_addr addr{};
        if (type == 1 && known != names_.end() && inet_pton(AF_INET, known->second.c_str(), &addr) == 1) {
            out[7] = 1;
            const std::uint8_t answer[] = {0xc0, 0x0c, 0, 1, 0, 1, 0, 0, 0, 30, 0, 4};
            out.insert(out.end(), std::begin(answer), std::end(answer));
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(&addr.s_addr);
            out.insert(out.end(), bytes, bytes + 4);
        }
        (void)::sendto(fd_, out.data(), out.size(), 0, reinterpret_cast<const sockaddr*>(&from), from_len);
    }
}

}  // namespace testsupport
