#pragma once
// The safety check for URLs that an administrator or a provisioning
// document supplies and that the program will post to or fetch: http or
// https, and a host that is, and resolves only to, public addresses.

#include <string_view>
#include <vector>

#include "common/result.h"
#include "common/url.h"
#include "net/address_guard.h"

namespace net {

// Blocks the caller while the host name is resolved.
orl::Result<orl::url::Url> validate_outbound_url(std::string_view text, const Resolver& resolve = resolve_with_system);

// A URL the guard accepted, with the addresses it checked. A fetch connects
// to these addresses only, so that a second resolution (a name whose
// records change between check and connection) cannot lead elsewhere.
struct VettedUrl {
    orl::url::Url url;
    std::vector<IpAddress> addresses;  // empty for an address literal
};

// The same check and texts as validate_outbound_url.
orl::Result<VettedUrl> vet_outbound_url(std::string_view text, const Resolver& resolve = resolve_with_system);

}  // namespace net
