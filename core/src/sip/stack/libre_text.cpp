#include "sip/stack/libre_text.h"

#include <cstring>

// libre last: its headers define macros that upset the standard library.
#include <re.h>

namespace sipstack {

std::string pl_text(const struct pl& pl) { return pl.p ? std::string(pl.p, pl.l) : std::string(); }

std::string host_text(const struct sa* sa) {
    if (!sa || !sa_isset(sa, SA_ADDR)) return {};
    char buf[64] = {0};
    if (sa_ntop(sa, buf, sizeof buf)) return {};
    return buf;
}

std::string errno_text(int err) { return err ? std::string(std::strerror(err)) : std::string(); }

}  // namespace sipstack
