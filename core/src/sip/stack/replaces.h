#pragma once
// The Replaces header (RFC 3891) and the URI headers of a Refer-To, read
// without libre, which knows neither.

#include <optional>
#include <string>
#include <string_view>

namespace sipstack {

// The dialog a Replaces header names. The tags are the receiver's view:
// to-tag is our local tag, from-tag the peer's.
struct ReplacesTarget {
    std::string call_id;
    std::string to_tag;
    std::string from_tag;
    bool early_only = false;
};

// `callid;to-tag=..;from-tag=..[;early-only]`; none when the Call-ID or
// either tag is missing.
std::optional<ReplacesTarget> parse_replaces(std::string_view value);

// The header's value naming `target`, with early-only when it asks; none
// when the Call-ID is no SIP word or a tag no token (ids a PBX's document
// gave, which could otherwise end the header or add one).
std::optional<std::string> print_replaces(const ReplacesTarget& target);

// The headers part of a Refer-To URI (after '?'), `name=value&...`. Only a
// Replaces header may travel in it: its unescaped value is returned (empty
// when there is none); none when another header is present or an escape is
// malformed, so a transfer cannot smuggle headers into our INVITE.
std::optional<std::string> refer_to_replaces(std::string_view headers);

}  // namespace sipstack
