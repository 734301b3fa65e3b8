#include "sip/stack/libre_text.h"

#include <cstdint>
#include <cstring>

// libre last: its headers define macros that upset the standard library.
#include <re.h>

namespace sipstack {

std::string pl_text(const struct pl& pl) { return pl.p ? std::string(pl.p, pl.l) : std::string(); }

std::string host_text(const struct sa* sa) {
    if (!sa || !sa_isset(sa, SA_ADDR)) return {};
    if (sa_af(sa) == AF_INET) {
        // Dotted decimal as inet_ntop writes it, without its formatted print:
        // every traced message names two addresses.
        const std::uint32_t address = sa_in(sa);
        std::string text;
        text.reserve(15);
        for (int shift = 24; shift >= 0; shift -= 8) {
            const unsigned byte = (address >> shift) & 0xff;
            if (byte >= 100) text.push_back(static_cast<char>('0' + byte / 100));
            if (byte >= 10) text.push_back(static_cast<char>('0' + byte / 10 % 10));
            text.push_back(static_cast<char>('0' + byte % 10));
            if (shift) text.push_back('.');
        }
        return text;
    }
    char buf[64] = {0};
    if (sa_ntop(sa, buf, sizeof buf)) return {};
    return buf;
}

std::string errno_text(int err) { return err ? std::string(std::strerror(err)) : std::string(); }

}  // namespace sipstack
