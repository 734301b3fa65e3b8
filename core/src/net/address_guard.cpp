#include "net/address_guard.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "common/ascii.h"

namespace net {
namespace {

struct V4Range {
    std::uint32_t base;
    int prefix;
};

constexpr std::uint32_t v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return (std::uint32_t(a) << 24) | (std::uint32_t(b) << 16) | (std::uint32_t(c) << 8) | d;
}

// 0.0.0.0/8 as a whole: on Linux a connection to any 0.x.y.z address ends up
// on this machine. 240.0.0.0/4 is reserved (255.255.255.255 among it),
// 198.18.0.0/15 is for benchmarking networks and 192.0.0.0/24 for protocol
// assignments: none is a public host on the web.
constexpr V4Range kBlockedV4[] = {
    {v4(0, 0, 0, 0), 8},      {v4(240, 0, 0, 0), 4},      {v4(10, 0, 0, 0), 8},    {v4(127, 0, 0, 0), 8},
    {v4(172, 16, 0, 0), 12},  {v4(192, 168, 0, 0), 16},   {v4(169, 254, 0, 0), 16}, {v4(224, 0, 0, 0), 4},
    {v4(100, 64, 0, 0), 10},  {v4(192, 0, 0, 0), 24},     {v4(192, 0, 2, 0), 24},   {v4(198, 18, 0, 0), 15},
    {v4(198, 51, 100, 0), 24}, {v4(203, 0, 113, 0), 24},
};

bool in_range(std::uint32_t address, const V4Range& range) {
    const std::uint32_t mask = range.prefix == 0 ? 0 : ~std::uint32_t(0) << (32 - range.prefix);
    return (address & mask) == (range.base & mask);
}

bool blocked_v4(std::uint32_t address) {
    for (const auto& range : kBlockedV4)
        if (in_range(address, range)) return true;
    return false;
}

std::uint32_t v4_at(const std::array<std::uint8_t, 16>& b, std::size_t offset) {
    return v4(b[offset], b[offset + 1], b[offset + 2], b[offset + 3]);
}

bool all_zero(const std::array<std::uint8_t, 16>& b, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i)
        if (b[i] != 0) return false;
    return true;
}

}  // namespace

IpAddress IpAddress::v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    IpAddress out;
    out.bytes[0] = a;
    out.bytes[1] = b;
    out.bytes[2] = c;
    out.bytes[3] = d;
    return out;
}

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
    const std::string s(text);
    IpAddress out;
    in_addr a4{};
    if (::inet_pton(AF_INET, s.c_str(), &a4) == 1) {
        std::memcpy(out.bytes.data(), &a4, 4);
        return out;
    }
    in6_addr a6{};
    if (::inet_pton(AF_INET6, s.c_str(), &a6) == 1) {
        out.family = Family::V6;
        std::memcpy(out.bytes.data(), &a6, 16);
        return out;
    }
    return std::nullopt;
}

IpAddress IpAddress::from_sockaddr(const sockaddr* address) {
    IpAddress out;
    if (address->sa_family == AF_INET6) {
        out.family = Family::V6;
        std::memcpy(out.bytes.data(), &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, 16);
    } else {
        std::memcpy(out.bytes.data(), &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, 4);
    }
    return out;
}

std::string IpAddress::text() const {
    char buffer[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(family == Family::V4 ? AF_INET : AF_INET6, bytes.data(), buffer, sizeof buffer);
    return buffer;
}

bool is_blocked_ip(const IpAddress& address) {
    const auto& b = address.bytes;
    if (address.family == IpAddress::Family::V4) return blocked_v4(v4_at(b, 0));
    // ::/96, the deprecated IPv4-compatible ::a.b.c.d, which some stacks
    // still reach over IPv4; :: and ::1 fall in 0.0.0.0/8 there.
    if (all_zero(b, 0, 12)) return blocked_v4(v4_at(b, 12));
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return true;  // fe80::/10
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0xc0) return true;  // fec0::/10, the old site-local
    if ((b[0] & 0xfe) == 0xfc) return true;                   // fc00::/7
    if (b[0] == 0xff) return true;                            // ff00::/8
    // 6to4 (2002::/16): a relay delivers to the IPv4 address in bits 16 to 47.
    if (b[0] == 0x20 && b[1] == 0x02) return blocked_v4(v4_at(b, 2));
    // ::ffff:a.b.c.d, the IPv4-mapped form the kernel connects over IPv4.
    if (all_zero(b, 0, 10) && b[10] == 0xff && b[11] == 0xff) return blocked_v4(v4_at(b, 12));
    // NAT64 (64:ff9b::/96 and the local-use 64:ff9b:1::/48): a translator
    // forwards these to the embedded IPv4 address.
    if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xff && b[3] == 0x9b) {
        if (all_zero(b, 4, 12)) return blocked_v4(v4_at(b, 12));
        if (b[4] == 0x00 && b[5] == 0x01) return true;
    }
    return false;
}

bool is_loopback_ip(const IpAddress& address) {
    const auto& b = address.bytes;
    if (address.family == IpAddress::Family::V4) return b[0] == 127;
    return all_zero(b, 0, 15) && b[15] == 1;
}

namespace {
std::atomic<int> g_test_loopback_port{-1};
}

void allow_loopback_port_for_tests(std::uint16_t port) { g_test_loopback_port.store(port); }

bool is_address_allowed(const IpAddress& address, std::uint16_t port) {
    if (!is_blocked_ip(address)) return true;
    return is_loopback_ip(address) && g_test_loopback_port.load() == static_cast<int>(port);
}

bool is_blocked_host_name(std::string_view host) {
    // "localhost." is the same name as "localhost", fully qualified.
    if (host.ends_with('.')) host.remove_suffix(1);
    const std::string lower = orl::ascii_lower(host);
    return lower == "localhost" || lower == "metadata" || lower == "metadata.google.internal" ||
           lower.ends_with(".localhost") || lower.ends_with(".local") || lower.ends_with(".internal");
}

orl::Result<std::vector<IpAddress>> resolve_with_system(const std::string& host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0) return orl::make_error(rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc));
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(found, &::freeaddrinfo);
    std::vector<IpAddress> addresses;
    for (const addrinfo* a = found; a; a = a->ai_next) {
        if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
        IpAddress address = IpAddress::from_sockaddr(a->ai_addr);
        bool seen = false;
        for (const auto& known : addresses) seen = seen || known == address;
        if (!seen) addresses.push_back(address);
    }
    return addresses;
}

}  // namespace net
