#include "sip/stack/next_hop.h"

#include <algorithm>
#include <cctype>

namespace sipstack {
namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && lower(text.substr(0, prefix.size())) == prefix;
}

std::optional<std::uint16_t> port_of(std::string_view digits) {
    if (digits.empty() || digits.size() > 5) return std::nullopt;
    unsigned value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

}  // namespace

std::optional<HopAddress> hop_of(std::string_view uri) {
    // A name-addr's URI is what its angle brackets hold.
    if (const auto open = uri.find('<'); open != std::string_view::npos) {
        const auto close = uri.find('>', open);
        if (close == std::string_view::npos) return std::nullopt;
        uri = uri.substr(open + 1, close - open - 1);
    }
    while (!uri.empty() && uri.front() == ' ') uri.remove_prefix(1);
    bool secure = false;
    if (starts_with_nocase(uri, "sips:")) {
        secure = true;
        uri.remove_prefix(5);
    } else if (starts_with_nocase(uri, "sip:")) {
        uri.remove_prefix(4);
    } else {
        return std::nullopt;
    }
    const auto end = uri.find_first_of(";?");
    const std::string_view params = end == std::string_view::npos ? std::string_view{} : uri.substr(end);
    std::string_view hostport = uri.substr(0, end);
    if (const auto at = hostport.rfind('@'); at != std::string_view::npos) hostport.remove_prefix(at + 1);

    HopAddress hop;
    std::string_view port_text;
    if (!hostport.empty() && hostport.front() == '[') {
        const auto close = hostport.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        hop.host = lower(hostport.substr(1, close - 1));
        const std::string_view rest = hostport.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return std::nullopt;
            port_text = rest.substr(1);
        }
    } else {
        const auto colon = hostport.find(':');
        hop.host = lower(hostport.substr(0, colon));
        if (colon != std::string_view::npos) port_text = hostport.substr(colon + 1);
    }
    if (hop.host.empty()) return std::nullopt;
    if (!port_text.empty()) {
        const auto port = port_of(port_text);
        if (!port) return std::nullopt;
        hop.port = *port;
    } else {
        secure = secure || lower(params).find(";transport=tls") != std::string::npos;
        hop.port = secure ? 5061 : 5060;
    }
    return hop;
}

TrustedHops TrustedHops::of(std::string_view registrar_uri, const std::vector<std::string>& proxies) {
    TrustedHops out;
    if (auto hop = hop_of(registrar_uri)) out.hops.push_back(std::move(*hop));
    for (const auto& proxy : proxies)
        if (auto hop = hop_of(proxy)) out.hops.push_back(std::move(*hop));
    return out;
}

bool TrustedHops::trusts(std::string_view next_hop_uri) const {
    const auto hop = hop_of(next_hop_uri);
    return hop && std::find(hops.begin(), hops.end(), *hop) != hops.end();
}

std::string first_hop(const std::string& target, const std::vector<std::string>& routes) {
    return routes.empty() ? target : routes.front();
}

std::string dialog_first_hop(const std::vector<std::string>& record_routes, const std::string& remote_target,
                             bool uac) {
    if (record_routes.empty()) return remote_target;
    // A header may hold several entries, each a name-addr in angle brackets.
    const std::string& value = uac ? record_routes.back() : record_routes.front();
    const auto open = uac ? value.rfind('<') : value.find('<');
    return open == std::string::npos ? value : value.substr(open);
}

}  // namespace sipstack
