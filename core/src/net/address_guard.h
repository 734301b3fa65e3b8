#pragma once
// Which addresses and host names a URL supplied by an administrator or a
// provisioning document may reach: public hosts on the web only.

#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace net {

struct IpAddress {
    enum class Family { V4, V6 } family = Family::V4;
    std::array<std::uint8_t, 16> bytes{};  // V4 uses the first four

    static IpAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);
    static std::optional<IpAddress> parse(std::string_view text);  // dotted decimal or IPv6, no brackets
    static IpAddress from_sockaddr(const sockaddr* address);
    std::string text() const;
    bool operator==(const IpAddress&) const = default;
};

bool is_blocked_ip(const IpAddress& address);
bool is_loopback_ip(const IpAddress& address);

// localhost, metadata, the cloud metadata host, *.localhost, *.local, *.internal,
// each also with one trailing dot.
bool is_blocked_host_name(std::string_view host);

// Whether a fetch or post may connect to this address and port: any
// address that is not blocked, plus the one loopback port that the headless
// host admits for tests (never set in the program).
bool is_address_allowed(const IpAddress& address, std::uint16_t port);
void allow_loopback_port_for_tests(std::uint16_t port);

// Resolution of a host name with a port, as the system resolver does it.
// The seam lets tests resolve names without DNS.
using Resolver = std::function<orl::Result<std::vector<IpAddress>>(const std::string& host, std::uint16_t port)>;
orl::Result<std::vector<IpAddress>> resolve_with_system(const std::string& host, std::uint16_t port);

}  // namespace net
