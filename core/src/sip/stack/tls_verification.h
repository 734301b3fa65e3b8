#pragma once
// The SIP TLS client's check of the server: libre's own checks nothing, so
// the chain is checked against the system's trust store (and a test's CA
// file when given), the server's certificate must name the host the account
// was configured with, and that host goes out as Server Name Indication.

#include <string>

#include "sip/stack/stack.h"

struct tls;
struct x509_st;

namespace sipstack {

// Turns the checks on for every connection of `tls`.
Status enable_server_verification(struct tls* tls, const std::string& ca_file);

// Whether the server's certificate names `host` (a name, or an IP address
// without brackets) in its subjectAltName. A name found only in the
// subject's CN does not count, as for the agent's HTTPS: a CN is no claim
// about a host that a client may rely on (RFC 6125).
bool certificate_names_host(struct x509_st* cert, const std::string& host);

// The host the TLS connection opened by the next send on this thread must
// prove; empty clears it. libre creates the SSL object inside the send that
// opens the connection, so the sender names the host just before it sends.
void expect_tls_host(const std::string& host);

}  // namespace sipstack
