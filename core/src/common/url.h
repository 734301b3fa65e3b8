#pragma once
// Absolute URLs parsed and serialised the way browsers do (the WHATWG URL
// Standard's basic parser without a base URL): scheme and host lower-cased,
// default ports dropped, numeric IPv4 forms normalised, IPv6 compressed,
// dot segments resolved, and every component percent-encoded with its own
// set. The softkey check, the outbound-URL guard and the provisioning
// fetches all look at URLs through this one parser, so they agree on what a
// URL's scheme, host and port are.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace orl::url {

enum class HostKind {
    Domain,  // an ASCII domain (IDNA-mapped), e.g. "example.com"
    IPv4,    // "192.168.0.1"
    IPv6,    // "[::1]" in href, "::1" in host_text()
    Opaque,  // the host of a non-special scheme, kept percent-encoded
    Empty,   // "file:///x" and non-special "foo:///x"
};

struct Host {
    HostKind kind = HostKind::Empty;
    // Domain and Opaque: the text; IPv4: dotted decimal; IPv6: compressed
    // lower-case hex without brackets; Empty: "".
    std::string text;
    std::uint32_t ipv4 = 0;                   // IPv4 only
    std::array<std::uint16_t, 8> ipv6 = {};   // IPv6 only

    // How the host appears inside an href ("[::1]" for IPv6).
    std::string serialize() const;
};

struct Url {
    std::string scheme;    // lower case, without ':'
    std::string username;  // percent-encoded
    std::string password;  // percent-encoded
    std::optional<Host> host;               // absent for "mailto:x", "sip:x"
    std::optional<std::uint16_t> port;      // absent when default or not given
    // A URL such as "mailto:a@b" has one opaque path text instead of
    // segments; the others have a list of segments.
    bool has_opaque_path = false;
    std::string opaque_path;
    std::vector<std::string> path_segments;
    std::optional<std::string> query;       // without '?'
    std::optional<std::string> fragment;    // without '#'

    bool is_special() const;
    // The given port, else the scheme's default, else none.
    std::optional<std::uint16_t> port_or_default() const;
    std::string pathname() const;
    std::string href() const;
};

// Parses an absolute URL. Fails with a short English text ("relative URL
// without a base", "invalid port number", "invalid IPv4 address", ...).
orl::Result<Url> parse(std::string_view input);

// The default port of a special scheme ("http" 80, "https" 443, "ws" 80,
// "wss" 443, "ftp" 21); none for the others.
std::optional<std::uint16_t> default_port(std::string_view scheme);

}  // namespace orl::url
