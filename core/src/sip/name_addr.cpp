#include "sip/name_addr.h"

#include <cstdint>

// libre last: its headers define macros that upset the standard library.
#include <re.h>

namespace nameaddr {
namespace {

std::string text_of(const struct pl& pl) { return pl.p && pl.l ? std::string(pl.p, pl.l) : std::string(); }

}  // namespace

std::optional<NameAddr> decode(std::string_view text) {
    if (text.empty()) return std::nullopt;
    struct pl in;
    in.p = text.data();
    in.l = text.size();
    struct sip_addr addr;
    if (sip_addr_decode(&addr, &in) != 0) return std::nullopt;
    NameAddr out;
    out.display_name = text_of(addr.dname);
    out.addr_spec = text_of(addr.auri);
    out.scheme = text_of(addr.uri.scheme);
    out.has_user = addr.uri.user.p != nullptr;
    out.user = text_of(addr.uri.user);
    out.host = text_of(addr.uri.host);
    return out;
}

}  // namespace nameaddr
