#pragma once
// A call from a TCP or TLS account to a full SIP URI that names no
// transport goes over the account's transport, as a call to a bare number
// does: the URI gets the account's transport parameter.

#include <string>

#include "sip/stack/stack.h"

namespace sipstack {

// `uri` with ";transport=tcp" or ";transport=tls" among its parameters
// (before any URI headers) when it is a sip: URI without a transport
// parameter and `transport` is TCP or TLS; otherwise `uri` unchanged. A
// sips: URI already asks for TLS.
std::string with_account_transport(const std::string& uri, TransportType transport);

}  // namespace sipstack
