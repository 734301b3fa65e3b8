#pragma once
// Where a request goes first, and whether the account's password may answer
// a challenge from there. The digest of the password goes only to the
// account's registrar or outbound proxy: a peer that sends us elsewhere (a
// transfer to its own host, a dialled URI) and challenges there gets none.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sipstack {

// A SIP URI's host (lower-cased, an IPv6 literal without its brackets) and
// the port a request to it is sent to: the URI's own, else 5061 for sips: or
// ";transport=tls", else 5060.
struct HopAddress {
    std::string host;
    std::uint16_t port = 0;
    bool operator==(const HopAddress&) const = default;
};

// The hop a URI names ("sip:1000@pbx:5070;transport=udp", "<sip:p;lr>");
// none when it is no sip: or sips: URI with a host.
std::optional<HopAddress> hop_of(std::string_view uri);

// The hops whose challenges the account answers: its registrar (the
// REGISTER's Request-URI) and each outbound proxy.
struct TrustedHops {
    std::vector<HopAddress> hops;

    static TrustedHops of(std::string_view registrar_uri, const std::vector<std::string>& proxies);
    bool trusts(std::string_view next_hop_uri) const;
};

// The first hop of a request to `target`: the first route when there is
// one, else the target itself.
std::string first_hop(const std::string& target, const std::vector<std::string>& routes);

// The first hop of a dialog's requests (RFC 3261 12.1): its route set's
// first entry, else the remote target. `record_routes` are the values of the
// Record-Route headers in the order the message carries them; the caller's
// side (`uac`) reads the set from the end, the callee's from the start.
std::string dialog_first_hop(const std::vector<std::string>& record_routes, const std::string& remote_target,
                             bool uac);

}  // namespace sipstack
