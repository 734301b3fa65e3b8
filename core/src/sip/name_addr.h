#pragma once
// A SIP name-addr (a From or To value) taken apart by libre's address
// decoder, so that only the URI inside the first unquoted <...> (or the bare
// URI) is read as the address: a display name is never mistaken for one.

#include <optional>
#include <string>
#include <string_view>

namespace nameaddr {

struct NameAddr {
    std::string display_name;  // without its quotation marks; empty when none
    std::string addr_spec;     // the URI as written, without the angle brackets
    std::string scheme;        // "sip", "sips", "tel", ... as written
    std::string user;          // empty when the URI has no user part
    bool has_user = false;     // the URI has an "@" (its user part may be empty)
    std::string host;
};

// None when the text is not a name-addr or addr-spec the decoder accepts.
std::optional<NameAddr> decode(std::string_view text);

}  // namespace nameaddr
