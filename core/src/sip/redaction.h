#pragma once
// Blanks credentials and keys in SIP text before it reaches a log line, the
// SIP trace or a diagnostics bundle: the values of the authorization and
// challenge headers and of the SDP crypto attributes, line by line.

#include <string>
#include <string_view>

namespace sip {

// Every line whose text after its leading white space starts with
// "Authorization:", "Proxy-Authorization:", "WWW-Authenticate:",
// "Proxy-Authenticate:" or "a=crypto:" (ASCII case ignored) becomes the white
// space, the canonical name, " [REDACTED]" and its line end (CR LF or LF),
// if it had one.
// All other lines are copied byte for byte. Never fails.
std::string redact_auth_headers(std::string_view text);

}  // namespace sip
