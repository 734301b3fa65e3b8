#include "sip/stack/next_hop.h"

#include <algorithm>
#include <cctype>
#include <string>

// libre last: its headers define macros that upset the standard library.
#include <re.h>

namespace sipstack {
namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view view(const struct pl& pl) { return pl.p ? std::string_view(pl.p, pl.l) : std::string_view{}; }

bool has_blank_or_control(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; });
}

bool plain_host(std::string_view host, bool bracketed) {
    if (host.empty()) return false;
    return std::all_of(host.begin(), host.end(), [bracketed](unsigned char c) {
        if (bracketed) return std::isxdigit(c) || c == ':' || c == '.';
        return std::isalnum(c) || c == '.' || c == '-';
    });
}

// The port as the URI writes it between its host and its parameters.
bool plain_port(std::string_view hostport, const struct pl& host, std::uint16_t* port) {
    // libre leaves an IPv6 literal's brackets outside the host it reads.
    std::size_t after = static_cast<std::size_t>(host.p - hostport.data()) + host.l;
    if (after < hostport.size() && hostport[after] == ']') ++after;
    const std::string_view rest = hostport.substr(after);
    if (rest.empty()) {
        *port = 0;
        return true;
    }
    if (rest.front() != ':' || rest.size() < 2 || rest.size() > 6) return false;
    unsigned value = 0;
    for (char c : rest.substr(1)) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) return false;
    *port = static_cast<std::uint16_t>(value);
    return true;
}

std::optional<SipUriReading> read_bare(std::string_view text) {
    if (text.empty() || has_blank_or_control(text)) return std::nullopt;
    struct pl pl{text.data(), text.size()};
    struct uri uri;
    if (uri_decode(&uri, &pl)) return std::nullopt;
    const std::string scheme = lower(view(uri.scheme));
    if (scheme != "sip" && scheme != "sips") return std::nullopt;
    if (pl_isset(&uri.path) || pl_isset(&uri.password)) return std::nullopt;
    // Everything up to the headers: one '@' at most, no '/'.
    const std::size_t routed = pl_isset(&uri.headers) ? static_cast<std::size_t>(uri.headers.p - text.data()) : text.size();
    const std::string_view head = text.substr(0, routed);
    if (std::count(head.begin(), head.end(), '@') > 1 || head.find('/') != std::string_view::npos) return std::nullopt;
    // The host and port as libre found them, between the '@' (or the
    // scheme's ':') and the parameters.
    const std::size_t start = pl_isset(&uri.user) ? head.find('@') + 1 : scheme.size() + 1;
    const std::size_t end = pl_isset(&uri.params) ? static_cast<std::size_t>(uri.params.p - text.data()) : routed;
    if (start > end || !pl_isset(&uri.host)) return std::nullopt;
    const std::string_view hostport = text.substr(start, end - start);
    const bool bracketed = !hostport.empty() && hostport.front() == '[';
    SipUriReading out;
    if (!plain_host(view(uri.host), bracketed) || !plain_port(hostport, uri.host, &out.port)) return std::nullopt;
    if (out.port != 0 && out.port != uri.port) return std::nullopt;
    out.secure = scheme == "sips";
    out.user = std::string(view(uri.user));
    out.host = lower(view(uri.host));
    struct pl transport;
    if (msg_param_decode(&uri.params, "transport", &transport) == 0) out.transport = lower(view(transport));
    return out;
}

}  // namespace

std::optional<SipUriReading> read_sip_uri(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    if (text.find('<') == std::string_view::npos) return read_bare(text);
    struct pl pl{text.data(), text.size()};
    struct sip_addr addr;
    if (sip_addr_decode(&addr, &pl)) return std::nullopt;
    // One name-addr: after its '>' only its parameters.
    const std::string_view uri = view(addr.auri);
    const std::size_t close = static_cast<std::size_t>(uri.data() - text.data()) + uri.size();
    if (close >= text.size() || text[close] != '>') return std::nullopt;
    const std::string_view rest = text.substr(close + 1);
    if (rest.find_first_of("<>") != std::string_view::npos || std::count(text.begin(), text.end(), '<') != 1)
        return std::nullopt;
    return read_bare(uri);
}

std::uint16_t default_port(const SipUriReading& reading) {
    return reading.secure || reading.transport == "tls" ? 5061 : 5060;
}

TransportType default_transport(const SipUriReading& reading) {
    if (reading.secure || reading.transport == "tls") return TransportType::Tls;
    return reading.transport == "tcp" ? TransportType::Tcp : TransportType::Udp;
}

}  // namespace sipstack
