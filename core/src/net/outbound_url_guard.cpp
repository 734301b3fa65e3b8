#include "net/outbound_url_guard.h"

#include <fmt/format.h>

namespace net {
namespace {

IpAddress from_url_host(const orl::url::Host& host) {
    IpAddress address;
    if (host.kind == orl::url::HostKind::IPv4) {
        return IpAddress::v4(static_cast<std::uint8_t>(host.ipv4 >> 24), static_cast<std::uint8_t>(host.ipv4 >> 16),
                             static_cast<std::uint8_t>(host.ipv4 >> 8), static_cast<std::uint8_t>(host.ipv4));
    }
    address.family = IpAddress::Family::V6;
    for (std::size_t i = 0; i < 8; ++i) {
        address.bytes[2 * i] = static_cast<std::uint8_t>(host.ipv6[i] >> 8);
        address.bytes[2 * i + 1] = static_cast<std::uint8_t>(host.ipv6[i]);
    }
    return address;
}

}  // namespace

orl::Result<orl::url::Url> validate_outbound_url(std::string_view text, const Resolver& resolve) {
    auto vetted = vet_outbound_url(text, resolve);
    if (!vetted) return vetted.error();
    return std::move(vetted->url);
}

orl::Result<VettedUrl> vet_outbound_url(std::string_view text, const Resolver& resolve) {
    auto parsed = orl::url::parse(text);
    if (!parsed) return orl::make_error(fmt::format("invalid url: {}", parsed.message()));
    const orl::url::Url& url = *parsed;
    if (url.scheme != "http" && url.scheme != "https")
        return orl::make_error(fmt::format("scheme '{}' not allowed (use https)", url.scheme));
    if (!url.host || url.host->text.empty()) return orl::make_error("missing host");
    const std::uint16_t port = url.port_or_default().value_or(0);

    // Address literals, IPv6 in brackets included, are judged as they are:
    // there is nothing to resolve.
    if (url.host->kind == orl::url::HostKind::IPv4 || url.host->kind == orl::url::HostKind::IPv6) {
        if (!is_address_allowed(from_url_host(*url.host), port))
            return orl::make_error("url host resolves to a blocked address");
        return VettedUrl{std::move(*parsed), {}};
    }
    const std::string& host = url.host->text;
    if (is_blocked_host_name(host)) return orl::make_error("url host is blocked");
    auto addresses = resolve(host, url.port.value_or(0));
    if (!addresses) return orl::make_error(fmt::format("resolve '{}': {}", host, addresses.message()));
    if (addresses->empty()) return orl::make_error(fmt::format("host '{}' did not resolve", host));
    for (const auto& address : *addresses)
        if (!is_address_allowed(address, port)) return orl::make_error("url host resolves to a blocked address");
    return VettedUrl{std::move(*parsed), std::move(*addresses)};
}

}  // namespace net
