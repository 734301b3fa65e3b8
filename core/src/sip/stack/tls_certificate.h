#pragma once
// The certificate the SIP TLS listener shows peers that connect to it (the
// network settings' PEM file, holding the certificate, any chain and the
// private key), loaded without ever waiting: the path is opened without
// blocking and must name a regular file of a sane size, and a key that
// asks for a passphrase fails instead of prompting on the terminal, as
// OpenSSL's default would.

#include <string>

struct tls;

namespace sipstack {

// The largest file taken: a certificate chain and its key fit many times.
inline constexpr long kMaxCertificateFile = 1 << 20;

// Puts the file's certificate and key on every connection of `tls`; the
// reason it could not, else empty.
std::string load_listener_certificate(struct tls* tls, const std::string& path);

}  // namespace sipstack
