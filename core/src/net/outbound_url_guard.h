#pragma once
// The safety check for URLs that an administrator or a provisioning
// document supplies and that the program will post to or fetch: http or
// https, and a host that is, and resolves only to, public addresses.

#include <string_view>

#include "common/result.h"
#include "common/url.h"
#include "net/address_guard.h"

namespace net {

// Blocks the caller while the host name is resolved.
orl::Result<orl::url::Url> validate_outbound_url(std::string_view text, const Resolver& resolve = resolve_with_system);

}  // namespace net
