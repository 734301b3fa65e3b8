#include "sip/stack/stack.h"

#include <strings.h>

namespace sipstack {

const char* transport_type_name(TransportType type) {
    switch (type) {
        case TransportType::Udp: return "UDP";
        case TransportType::Tcp: return "TCP";
        case TransportType::Tls: return "TLS";
    }
    return "";
}

std::optional<std::string> SipMessage::find_header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (n.size() == name.size() && strncasecmp(n.data(), name.data(), n.size()) == 0) return v;
    return std::nullopt;
}

}  // namespace sipstack
