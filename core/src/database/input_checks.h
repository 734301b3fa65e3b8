#pragma once
// Checks for the texts that users, softkeys, imported configurations and
// settings hand to the SIP stack, plus a cleaner for free texts shown as
// names. All are pure functions: no state, no storage, no logging.

#include <cstddef>
#include <string>
#include <string_view>

#include "common/result.h"

namespace database {

// A dial or transfer destination: a number ("+55(11)3333-4444", "*72#") or a
// sip:/sips: URI whose host is a name, an IPv4 address or a bracketed IPv6
// address with an optional port. Fails with the text the caller returns.
orl::Status validate_destination(std::string_view destination);

// A string of 1 to 64 DTMF characters (digits, '*', '#', ',', A-D, a-d).
orl::Status validate_dtmf(std::string_view digits);

// A host (name, IPv4 or bracketed IPv6) with an optional ":port" of 1 to
// 65535, and nothing else; 1 to 253 bytes in all.
bool is_valid_stun_host(std::string_view text);

// A SIP domain as an account registers with it: a host (name, IPv4 or
// bracketed IPv6) with an optional ":port" of 1 to 65535, and nothing else;
// 1 to 253 bytes in all.
bool is_valid_sip_domain(std::string_view text);

// True when the text holds a C0 control character (U+0000 to U+001F) or
// DEL: either could end a SIP header line and start one of the sender's own.
bool has_control_characters(std::string_view text);

// An outbound proxy as the engine routes through it: blank (no proxy), or,
// trimmed of white space and with "sip:" put in front unless it starts with
// "sip:" or "sips:", a SIP URI: an optional user part, a host (name, IPv4 or
// bracketed IPv6) with an optional port, then URI parameters and headers of
// the characters RFC 3261 allows there. No control character anywhere.
bool is_valid_outbound_proxy(std::string_view text);

// A voicemail address as the account subscribes to it: blank (none), or,
// trimmed of blanks, a URI written with its "sip:" or "sips:" and otherwise
// of the outbound proxy's form. No control character anywhere.
bool is_valid_voicemail_uri(std::string_view text);

// Drops '<', '>', invalid UTF-8 bytes and control characters (except tab)
// and keeps at most `limit` characters (Unicode scalar values, not bytes).
std::string sanitize_display_text(std::string_view text, std::size_t limit);

}  // namespace database
