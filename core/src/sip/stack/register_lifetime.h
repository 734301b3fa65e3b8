#pragma once
// The lifetime a registrar granted to our binding. A 2xx to REGISTER lists
// the bindings of the address of record, each Contact with its own expires
// parameter, and that parameter wins over the Expires header (RFC 3261
// §10.2.4): a registrar that shortens the lifetime often says so only there.

#include <cstdint>
#include <string>

struct sip_msg;

namespace sipstack {

// The Contact we registered: user, host (no brackets) and port.
struct ContactBinding {
    std::string user;
    std::string host;
    std::uint16_t port = 0;
};

// The expires parameter of our own Contact; when no Contact is ours but the
// answer lists exactly one, that one's (a registrar behind a NAT rewrites
// the address); else the Expires header; else `requested`.
unsigned granted_lifetime(const struct sip_msg* msg, const ContactBinding& ours, unsigned requested);

}  // namespace sipstack
