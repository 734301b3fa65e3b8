#pragma once
// The one reading of a SIP URI the engine makes itself: libre's own parser,
// the one that routes the request, and nothing where two readers could
// disagree. A URI with more than one '@' before its headers, a path ('/'),
// a blank or a control character, a second name-addr, or a host or port
// that is no plain host or number has no reading: whatever asked for it
// (a dialled number, a transfer's target) is refused.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sip/stack/stack.h"

namespace sipstack {

struct SipUriReading {
    bool secure = false;     // sips:
    std::string user;        // as written, escapes kept
    std::string host;        // lower case; an IPv6 literal without its brackets
    std::uint16_t port = 0;  // 0 when the URI names none
    std::string transport;   // the transport parameter, lower case; empty when none
    bool operator==(const SipUriReading&) const = default;
};

// A bare URI ("sip:1000@pbx:5070;transport=tcp") or one name-addr
// ("\"Desk\" <sip:a@[2001:db8::1]>;tag=x").
std::optional<SipUriReading> read_sip_uri(std::string_view text);

// The port a request to the reading goes to when its URI names none and no
// DNS service record says otherwise: 5061 over TLS, else 5060.
std::uint16_t default_port(const SipUriReading& reading);
// The transport a request to the reading goes over when no DNS service
// record says otherwise: TLS for sips: or ;transport=tls, TCP for
// ;transport=tcp, else UDP.
TransportType default_transport(const SipUriReading& reading);

}  // namespace sipstack
